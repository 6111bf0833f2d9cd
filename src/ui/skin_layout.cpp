// The skin reader over QXmlStreamReader: one pass, building each object as its start tag is read,
// so that a problem's line is the reader's own.
#include "ui/skin_layout.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QXmlStreamReader>
#include <climits>
#include <initializer_list>
#include <optional>

namespace vid {
namespace {

// Deeper than any window needs, and shallow enough that the recursion stays far from the stack's
// end on every system.
constexpr int kMaxDepth = 64;
// A grid allocates for every row and column up to the last an item names.
constexpr long long kMaxGridCells = 1000;
constexpr long long kMaxLength = QWIDGETSIZE_MAX;

struct WidgetClass {
  const char* name;
  QWidget* (*create)(QWidget* parent);
  bool container;  // may hold a layout and child widgets
};

template <class T>
QWidget* MakeWidget(QWidget* parent) {
  return new T(parent);
}

// Add a class here to let skins use it.
const WidgetClass kWidgetClasses[] = {
    {"QWidget", &MakeWidget<QWidget>, true},
    {"QFrame", &MakeWidget<QFrame>, true},
    {"QGroupBox", &MakeWidget<QGroupBox>, true},
    {"QLabel", &MakeWidget<QLabel>, false},
    {"QPushButton", &MakeWidget<QPushButton>, false},
    {"QComboBox", &MakeWidget<QComboBox>, false},
    {"QLineEdit", &MakeWidget<QLineEdit>, false},
    {"QPlainTextEdit", &MakeWidget<QPlainTextEdit>, false},
    {"QProgressBar", &MakeWidget<QProgressBar>, false},
};

struct LayoutClass {
  const char* name;
  QLayout* (*create)();
};

template <class T>
QLayout* MakeLayout() {
  return new T;
}

const LayoutClass kLayoutClasses[] = {
    {"QVBoxLayout", &MakeLayout<QVBoxLayout>},
    {"QHBoxLayout", &MakeLayout<QHBoxLayout>},
    {"QGridLayout", &MakeLayout<QGridLayout>},
};

// A property's value as read, before it meets the property it is for.
struct Value {
  enum class Kind { kString, kBool, kNumber, kEnum, kRect, kSize, kSizePolicy };
  Kind kind = Kind::kString;
  QString element;  // the XML element, for messages
  qint64 line = 0;  // where it starts
  QString text;     // string, enum key
  long long number = 0;
  bool flag = false;
  QRect rect;
  QSize size;
  QSizePolicy policy;
};

// Where a parsed object goes: the layout of its <item>, and the item's cell in a grid.
struct Slot {
  QLayout* layout = nullptr;
  int row = 0;
  int column = 0;
  int rowSpan = 1;
  int columnSpan = 1;

  void Add(QWidget* widget) const {
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      grid->addWidget(widget, row, column, rowSpan, columnSpan);
    } else {
      static_cast<QBoxLayout*>(layout)->addWidget(widget);
    }
  }
  void Add(QLayout* inner) const {
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      grid->addLayout(inner, row, column, rowSpan, columnSpan);
    } else {
      static_cast<QBoxLayout*>(layout)->addLayout(inner);
    }
  }
  void Add(QLayoutItem* item) const {
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      grid->addItem(item, row, column, rowSpan, columnSpan);
    } else {
      static_cast<QBoxLayout*>(layout)->addItem(item);
    }
  }
};

// Text of the file in a message: short, on one line.
QString Quoted(QStringView text) {
  QString shown = text.left(40).toString();
  shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return shown;
}

QString Named(const QString& name) {
  return name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(Quoted(name));
}

// "a <widget>", "an <item>".
QString Element(QStringView name) {
  const bool vowel = !name.isEmpty() && QStringView(u"aeiouAEIOU").contains(name.front());
  return QStringLiteral("%1 <%2>").arg(vowel ? QStringLiteral("an") : QStringLiteral("a"),
                                       Quoted(name));
}

class Reader {
 public:
  explicit Reader(const QByteArray& xml) : reader_(xml) {}

  SkinLayout Read() {
    if (ReadDocument()) return SkinLayout{std::move(root_), QString()};
    root_.reset();
    return SkinLayout{nullptr, problem_};
  }

 private:
  bool ok() const { return problem_.isEmpty(); }

  bool Fail(const QString& what) { return FailAt(what, reader_.lineNumber()); }
  bool FailAt(const QString& what, qint64 line) {
    if (problem_.isEmpty()) problem_ = what + QStringLiteral(" (line %1)").arg(line);
    return false;
  }
  bool FailXml() {
    QString why = reader_.errorString();
    if (why.endsWith(QLatin1Char('.'))) why.chop(1);
    if (problem_.isEmpty()) {
      problem_ = QStringLiteral("not well-formed XML at line %1, column %2: %3")
                     .arg(reader_.lineNumber())
                     .arg(reader_.columnNumber())
                     .arg(why);
    }
    return false;
  }
  bool Unknown(QStringView parent) {
    return Fail(QStringLiteral("%1 inside <%2>, which the skin reader does not know")
                    .arg(Element(reader_.name()), parent.toString()));
  }

  // The reader stands at the end of the text it has read: the line of the text's first letter.
  qint64 LineOfText() const {
    const QStringView text = reader_.text();
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace()) ++first;
    return reader_.lineNumber() - text.mid(first).count(QLatin1Char('\n'));
  }

  // Moves to the next child element of the current one: true at its start tag, false at the
  // current element's end tag or at a problem.
  bool NextChild() {
    while (true) {
      switch (reader_.readNext()) {
        case QXmlStreamReader::StartElement:
          return true;
        case QXmlStreamReader::EndElement:
          return false;
        case QXmlStreamReader::Characters:
          if (reader_.isWhitespace()) break;
          return FailAt(QStringLiteral("the text \"%1\" where only elements belong")
                            .arg(Quoted(reader_.text().trimmed())),
                        LineOfText());
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
          break;
        case QXmlStreamReader::Invalid:
          return FailXml();
        default:
          return Fail(QStringLiteral("%1 where only elements belong").arg(reader_.tokenString()));
      }
    }
  }

  // The text of the current element, which must hold nothing else.
  std::optional<QString> Text() {
    const QString element = reader_.name().toString();
    QString text;
    while (true) {
      switch (reader_.readNext()) {
        case QXmlStreamReader::Characters:
          text += reader_.text();
          break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
          break;
        case QXmlStreamReader::EndElement:
          return text;
        case QXmlStreamReader::StartElement:
          Fail(QStringLiteral("%1 inside <%2>, which holds only text")
                   .arg(Element(reader_.name()), element));
          return std::nullopt;
        case QXmlStreamReader::Invalid:
          FailXml();
          return std::nullopt;
        default:
          Fail(QStringLiteral("%1 inside <%2>").arg(reader_.tokenString(), element));
          return std::nullopt;
      }
    }
  }

  // Refuses an attribute of the current element that is not in allowed.
  bool OnlyAttributes(std::initializer_list<const char*> allowed) {
    for (const QXmlStreamAttribute& attribute : reader_.attributes()) {
      bool known = false;
      for (const char* name : allowed)
        known = known || attribute.qualifiedName() == QLatin1String(name);
      if (!known) {
        return Fail(QStringLiteral("%1 with the attribute %2, which the skin reader does not know")
                        .arg(Element(reader_.name()), attribute.qualifiedName().toString()));
      }
    }
    return true;
  }

  // A whole number in [min, max]; what names it in a message.
  std::optional<long long> Integer(QStringView text, const QString& what, long long min,
                                   long long max) {
    const QStringView trimmed = text.trimmed();
    bool digits = !trimmed.isEmpty();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
      const QChar c = trimmed[i];
      const bool sign =
          i == 0 && trimmed.size() > 1 && (c == QLatin1Char('-') || c == QLatin1Char('+'));
      digits = digits && (sign || (c >= QLatin1Char('0') && c <= QLatin1Char('9')));
    }
    if (!digits) {
      Fail(QStringLiteral("%1 is \"%2\", not a whole number").arg(what, Quoted(trimmed)));
      return std::nullopt;
    }
    bool fits = false;
    const long long value = trimmed.toLongLong(&fits);
    if (!fits || value < min || value > max) {
      Fail(QStringLiteral("%1 is %2, outside %3 to %4")
               .arg(what, Quoted(trimmed))
               .arg(min)
               .arg(max));
      return std::nullopt;
    }
    return value;
  }

  bool ReadDocument() {
    while (reader_.readNext() != QXmlStreamReader::StartElement) {
      if (reader_.tokenType() == QXmlStreamReader::Invalid) return FailXml();
      if (reader_.tokenType() == QXmlStreamReader::DTD) {
        return Fail(QStringLiteral("a document type declaration, which a skin has no use for"));
      }
      if (reader_.atEnd()) return Fail(QStringLiteral("the file holds no XML element"));
    }
    if (reader_.name() != QLatin1String("ui")) {
      return Fail(
          QStringLiteral("the root element is <%1>, not <ui>").arg(reader_.name().toString()));
    }
    if (!ReadUi()) return false;
    // Nothing but comments may follow; the reader itself refuses a second element or stray text.
    while (!reader_.atEnd()) {
      if (reader_.readNext() == QXmlStreamReader::Invalid) return FailXml();
    }
    return true;
  }

  bool ReadUi() {
    if (!OnlyAttributes({"version", "language"})) return false;
    bool sawWidget = false;
    while (NextChild()) {
      const QStringView name = reader_.name();
      if (name == QLatin1String("class")) {
        // The form's class name: nothing to build.
        if (!Text()) return false;
      } else if (name == QLatin1String("widget")) {
        if (sawWidget) return Fail(QStringLiteral("a second top-level <widget>"));
        sawWidget = true;
        if (!ReadWidget(nullptr, nullptr, 0)) return false;
      } else if (name == QLatin1String("resources") || name == QLatin1String("connections")) {
        // Images come from the skin's folder and the window makes its own connections.
        const QString element = name.toString();
        if (!OnlyAttributes({})) return false;
        if (NextChild()) {
          return Fail(QStringLiteral("%1 inside <%2>, which a skin leaves empty")
                          .arg(Element(reader_.name()), element));
        }
        if (!ok()) return false;
      } else {
        return Unknown(u"ui");
      }
    }
    if (!ok()) return false;
    if (!sawWidget) return Fail(QStringLiteral("the layout holds no <widget>"));
    return true;
  }

  bool TooDeep(int depth) {
    if (depth <= kMaxDepth) return false;
    Fail(QStringLiteral("widgets and layouts nested more than %1 deep").arg(kMaxDepth));
    return true;
  }

  // A <widget>: a child of parent (the top-level widget when parent is null), put in slot's layout
  // when it is the content of an <item>.
  bool ReadWidget(QWidget* parent, const Slot* slot, int depth) {
    if (TooDeep(depth) || !OnlyAttributes({"class", "name"})) return false;
    const QString name = reader_.attributes().value(QLatin1String("name")).toString();
    const QString className = reader_.attributes().value(QLatin1String("class")).toString();
    if (className.trimmed().isEmpty()) {
      return Fail(QStringLiteral("a <widget>%1 has no class").arg(Named(name)));
    }
    const WidgetClass* kind = nullptr;
    for (const WidgetClass& candidate : kWidgetClasses) {
      if (className == QLatin1String(candidate.name)) kind = &candidate;
    }
    if (!kind) {
      return Fail(
          QStringLiteral("a <widget>%1 has the class %2, which the skin reader does not build")
              .arg(Named(name), Quoted(className)));
    }
    QWidget* widget = kind->create(parent);
    if (!parent) root_.reset(widget);
    widget->setObjectName(name);
    if (slot) slot->Add(widget);

    while (NextChild()) {
      const QStringView element = reader_.name();
      if (element == QLatin1String("property")) {
        if (!ReadWidgetProperty(widget, parent == nullptr)) return false;
      } else if (element == QLatin1String("layout") || element == QLatin1String("widget")) {
        if (!kind->container) {
          return Fail(QStringLiteral("%1 inside the %2%3, which holds none")
                          .arg(Element(element), className, Named(name)));
        }
        if (element == QLatin1String("widget")) {
          if (!ReadWidget(widget, nullptr, depth + 1)) return false;
        } else if (widget->layout()) {
          return Fail(
              QStringLiteral("a second <layout> inside the %1%2").arg(className, Named(name)));
        } else if (!ReadLayout(widget, nullptr, depth + 1)) {
          return false;
        }
      } else if (element == QLatin1String("item") && qobject_cast<QComboBox*>(widget)) {
        if (!ReadComboItem(static_cast<QComboBox*>(widget))) return false;
      } else {
        return Unknown(u"widget");
      }
    }
    return ok();
  }

  // A <layout> of owner's widgets: owner's own, or the content of slot's <item>.
  bool ReadLayout(QWidget* owner, const Slot* slot, int depth) {
    if (TooDeep(depth) || !OnlyAttributes({"class", "name"})) return false;
    const QString name = reader_.attributes().value(QLatin1String("name")).toString();
    const QString className = reader_.attributes().value(QLatin1String("class")).toString();
    if (className.trimmed().isEmpty()) {
      return Fail(QStringLiteral("a <layout>%1 has no class").arg(Named(name)));
    }
    const LayoutClass* kind = nullptr;
    for (const LayoutClass& candidate : kLayoutClasses) {
      if (className == QLatin1String(candidate.name)) kind = &candidate;
    }
    if (!kind) {
      return Fail(
          QStringLiteral("a <layout>%1 has the class %2, which the skin reader does not build")
              .arg(Named(name), Quoted(className)));
    }
    // Owned from the start (by the widget or the outer layout), so a refusal frees it.
    QLayout* layout = kind->create();
    if (slot) {
      slot->Add(layout);
    } else {
      owner->setLayout(layout);
    }
    layout->setObjectName(name);

    while (NextChild()) {
      const QStringView element = reader_.name();
      if (element == QLatin1String("property")) {
        if (!ReadLayoutProperty(layout)) return false;
      } else if (element == QLatin1String("item")) {
        if (!ReadLayoutItem(owner, layout, depth)) return false;
      } else {
        return Unknown(u"layout");
      }
    }
    return ok();
  }

  bool ReadLayoutItem(QWidget* owner, QLayout* layout, int depth) {
    Slot slot;
    slot.layout = layout;
    if (qobject_cast<QGridLayout*>(layout)) {
      if (!OnlyAttributes({"row", "column", "rowspan", "colspan"})) return false;
      const QXmlStreamAttributes attributes = reader_.attributes();
      if (!attributes.hasAttribute(QLatin1String("row")) ||
          !attributes.hasAttribute(QLatin1String("column"))) {
        return Fail(QStringLiteral("an <item> of a QGridLayout without its row and column"));
      }
      struct Cell {
        const char* attribute;
        int* value;
        long long min;
        long long max;
      };
      for (const Cell& cell : {Cell{"row", &slot.row, 0, kMaxGridCells - 1},
                               Cell{"column", &slot.column, 0, kMaxGridCells - 1},
                               Cell{"rowspan", &slot.rowSpan, 1, kMaxGridCells},
                               Cell{"colspan", &slot.columnSpan, 1, kMaxGridCells}}) {
        if (!attributes.hasAttribute(QLatin1String(cell.attribute))) continue;
        const std::optional<long long> value = Integer(
            attributes.value(QLatin1String(cell.attribute)),
            QStringLiteral("an <item>'s ") + QLatin1String(cell.attribute), cell.min, cell.max);
        if (!value) return false;
        *cell.value = static_cast<int>(*value);
      }
    } else if (!OnlyAttributes({})) {
      return false;
    }

    bool filled = false;
    while (NextChild()) {
      if (filled)
        return Fail(QStringLiteral("an <item> with more than one widget, layout or spacer"));
      filled = true;
      const QStringView element = reader_.name();
      if (element == QLatin1String("widget")) {
        if (!ReadWidget(owner, &slot, depth + 1)) return false;
      } else if (element == QLatin1String("layout")) {
        if (!ReadLayout(owner, &slot, depth + 1)) return false;
      } else if (element == QLatin1String("spacer")) {
        if (!ReadSpacer(slot)) return false;
      } else {
        return Unknown(u"item");
      }
    }
    if (!ok()) return false;
    if (!filled) return Fail(QStringLiteral("an empty <item>"));
    return true;
  }

  bool ReadComboItem(QComboBox* combo) {
    if (!OnlyAttributes({})) return false;
    QString text;
    while (NextChild()) {
      if (reader_.name() != QLatin1String("property")) return Unknown(u"item");
      const QString name = reader_.attributes().value(QLatin1String("name")).toString();
      if (!OnlyAttributes({"name"})) return false;
      // Before its value is read, so that the message names the property's line.
      if (name != QLatin1String("text")) {
        return Fail(
            QStringLiteral("a combo box <item> with the property \"%1\": it takes a text only")
                .arg(Quoted(name)));
      }
      const std::optional<Value> value = ReadValue();
      if (!value) return false;
      if (value->kind != Value::Kind::kString) {
        return Fail(QStringLiteral("a combo box item's text is %1, not a <string>")
                        .arg(Element(value->element)));
      }
      text = value->text;
    }
    if (!ok()) return false;
    combo->addItem(text);
    return true;
  }

  bool ReadSpacer(const Slot& slot) {
    if (!OnlyAttributes({"name"})) return false;
    Qt::Orientation orientation = Qt::Horizontal;
    QSize hint(0, 0);
    QSizePolicy::Policy type = QSizePolicy::Expanding;
    while (NextChild()) {
      if (reader_.name() != QLatin1String("property")) return Unknown(u"spacer");
      const QString name = reader_.attributes().value(QLatin1String("name")).toString();
      const qint64 line = reader_.lineNumber();
      if (!OnlyAttributes({"name", "stdset"})) return false;
      const std::optional<Value> value = ReadValue();
      if (!value) return false;
      const auto wrongKind = [&](const char* wanted) {
        return FailAt(QStringLiteral("a <spacer>'s %1 is %2, not %3")
                          .arg(name, Element(value->element), Element(QString::fromLatin1(wanted))),
                      line);
      };
      if (name == QLatin1String("orientation")) {
        if (value->kind != Value::Kind::kEnum) return wrongKind("enum");
        const std::optional<int> key =
            EnumKey(QMetaEnum::fromType<Qt::Orientation>(), value->text, value->line);
        if (!key) return false;
        orientation = static_cast<Qt::Orientation>(*key);
      } else if (name == QLatin1String("sizeType")) {
        if (value->kind != Value::Kind::kEnum) return wrongKind("enum");
        const std::optional<int> key =
            EnumKey(QMetaEnum::fromType<QSizePolicy::Policy>(), value->text, value->line);
        if (!key) return false;
        type = static_cast<QSizePolicy::Policy>(*key);
      } else if (name == QLatin1String("sizeHint")) {
        if (value->kind != Value::Kind::kSize) return wrongKind("size");
        hint = value->size;
      } else {
        return FailAt(QStringLiteral("a <spacer> has no property \"%1\"").arg(Quoted(name)), line);
      }
    }
    if (!ok()) return false;
    // A spacer stretches along its orientation and keeps to its hint across it.
    slot.Add(orientation == Qt::Horizontal
                 ? new QSpacerItem(hint.width(), hint.height(), type, QSizePolicy::Minimum)
                 : new QSpacerItem(hint.width(), hint.height(), QSizePolicy::Minimum, type));
    return true;
  }

  // The key's value in that enumeration: "Key", or qualified by the enumeration's scope
  // ("Qt::Horizontal", "QPlainTextEdit::NoWrap").
  std::optional<int> EnumKey(const QMetaEnum& enumeration, const QString& text, qint64 line) {
    const QString trimmed = text.trimmed();
    QString key = trimmed;
    const qsizetype colons = trimmed.lastIndexOf(QStringLiteral("::"));
    if (colons >= 0) {
      const QString scope = trimmed.left(colons);
      const QString ownScope = QLatin1String(enumeration.scope());
      if (scope != ownScope &&
          scope != ownScope + QStringLiteral("::") + QLatin1String(enumeration.enumName())) {
        key.clear();
      } else {
        key = trimmed.mid(colons + 2);
      }
    }
    bool found = false;
    int value = -1;
    const QByteArray latin = key.toLatin1();
    if (!key.isEmpty() && QString::fromLatin1(latin) == key) {
      value = enumeration.keyToValue(latin.constData(), &found);
    }
    if (!found) {
      FailAt(QStringLiteral("\"%1\" is no value of %2::%3")
                 .arg(Quoted(trimmed), QLatin1String(enumeration.scope()),
                      QLatin1String(enumeration.enumName())),
             line);
      return std::nullopt;
    }
    return value;
  }

  // The value of the current <property>: exactly one value element.
  std::optional<Value> ReadValue() {
    std::optional<Value> value;
    while (NextChild()) {
      if (value) {
        Fail(QStringLiteral("a <property> with more than one value"));
        return std::nullopt;
      }
      value = ReadValueElement();
      if (!value) return std::nullopt;
    }
    if (!ok()) return std::nullopt;
    if (!value) {
      Fail(QStringLiteral("a <property> without a value"));
      return std::nullopt;
    }
    return value;
  }

  std::optional<Value> ReadValueElement() {
    Value value;
    value.element = reader_.name().toString();
    value.line = reader_.lineNumber();
    const QString& element = value.element;
    if (element == QLatin1String("string")) {
      // Texts are the skin's own language: nothing to translate, so the notes for translators go.
      if (!OnlyAttributes({"notr", "comment", "extracomment"})) return std::nullopt;
      std::optional<QString> text = Text();
      if (!text) return std::nullopt;
      value.kind = Value::Kind::kString;
      value.text = *text;
      return value;
    }
    if (!OnlyAttributes(element == QLatin1String("sizepolicy")
                            ? std::initializer_list<const char*>{"hsizetype", "vsizetype"}
                            : std::initializer_list<const char*>{})) {
      return std::nullopt;
    }
    if (element == QLatin1String("bool")) {
      std::optional<QString> text = Text();
      if (!text) return std::nullopt;
      const QString word = text->trimmed();
      if (word != QLatin1String("true") && word != QLatin1String("false")) {
        Fail(QStringLiteral("a <bool> of \"%1\", not true or false").arg(Quoted(word)));
        return std::nullopt;
      }
      value.kind = Value::Kind::kBool;
      value.flag = word == QLatin1String("true");
      return value;
    }
    if (element == QLatin1String("number")) {
      std::optional<QString> text = Text();
      if (!text) return std::nullopt;
      const std::optional<long long> number =
          Integer(*text, QStringLiteral("a <number>"), INT_MIN, INT_MAX);
      if (!number) return std::nullopt;
      value.kind = Value::Kind::kNumber;
      value.number = *number;
      return value;
    }
    if (element == QLatin1String("enum")) {
      std::optional<QString> text = Text();
      if (!text) return std::nullopt;
      value.kind = Value::Kind::kEnum;
      value.text = *text;
      return value;
    }
    if (element == QLatin1String("rect")) {
      int fields[4] = {};
      if (!ReadFields(element,
                      {{"x", -kMaxLength}, {"y", -kMaxLength}, {"width", 0}, {"height", 0}},
                      fields)) {
        return std::nullopt;
      }
      value.kind = Value::Kind::kRect;
      value.rect = QRect(fields[0], fields[1], fields[2], fields[3]);
      return value;
    }
    if (element == QLatin1String("size")) {
      int fields[2] = {};
      if (!ReadFields(element, {{"width", 0}, {"height", 0}}, fields)) return std::nullopt;
      value.kind = Value::Kind::kSize;
      value.size = QSize(fields[0], fields[1]);
      return value;
    }
    if (element == QLatin1String("sizepolicy")) return ReadSizePolicy(value);
    Fail(QStringLiteral("a value of the kind <%1>, which the skin reader does not know")
             .arg(element));
    return std::nullopt;
  }

  struct Field {
    const char* name;
    long long min;  // the maximum is kMaxLength
  };

  // Children of the current element, each field once, each a whole number.
  bool ReadFields(const QString& element, std::initializer_list<Field> fields, int* values) {
    bool seen[4] = {};
    while (NextChild()) {
      std::size_t index = 0;
      while (index < fields.size() && reader_.name() != QLatin1String(fields.begin()[index].name)) {
        ++index;
      }
      if (index == fields.size()) return Unknown(element);
      if (seen[index]) {
        return Fail(QStringLiteral("%1 with a second <%2>")
                        .arg(Element(element), reader_.name().toString()));
      }
      seen[index] = true;
      const Field& field = fields.begin()[index];
      if (!OnlyAttributes({})) return false;
      std::optional<QString> text = Text();
      if (!text) return false;
      const std::optional<long long> number =
          Integer(*text, QStringLiteral("%1's %2").arg(Element(element), QLatin1String(field.name)),
                  field.min, kMaxLength);
      if (!number) return false;
      values[index] = static_cast<int>(*number);
    }
    if (!ok()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i]) {
        return Fail(QStringLiteral("%1 without its <%2>")
                        .arg(Element(element), QLatin1String(fields.begin()[i].name)));
      }
    }
    return true;
  }

  std::optional<Value> ReadSizePolicy(Value value) {
    const QMetaEnum policies = QMetaEnum::fromType<QSizePolicy::Policy>();
    QSizePolicy::Policy directions[2] = {};
    const char* const attributes[2] = {"hsizetype", "vsizetype"};
    for (int i = 0; i < 2; ++i) {
      if (!reader_.attributes().hasAttribute(QLatin1String(attributes[i]))) {
        Fail(QStringLiteral("a <sizepolicy> without its %1").arg(QLatin1String(attributes[i])));
        return std::nullopt;
      }
      const std::optional<int> key =
          EnumKey(policies, reader_.attributes().value(QLatin1String(attributes[i])).toString(),
                  value.line);
      if (!key) return std::nullopt;
      directions[i] = static_cast<QSizePolicy::Policy>(*key);
    }
    value.kind = Value::Kind::kSizePolicy;
    value.policy = QSizePolicy(directions[0], directions[1]);
    bool seen[2] = {};
    while (NextChild()) {
      const QString name = reader_.name().toString();
      const int index = name == QLatin1String("horstretch")   ? 0
                        : name == QLatin1String("verstretch") ? 1
                                                              : -1;
      if (index < 0) {
        Unknown(u"sizepolicy");
        return std::nullopt;
      }
      if (seen[index]) {
        Fail(QStringLiteral("a <sizepolicy> with a second <%1>").arg(name));
        return std::nullopt;
      }
      seen[index] = true;
      if (!OnlyAttributes({})) return std::nullopt;
      std::optional<QString> text = Text();
      if (!text) return std::nullopt;
      // A stretch factor is a byte.
      const std::optional<long long> stretch = Integer(*text, Element(name), 0, 255);
      if (!stretch) return std::nullopt;
      if (index == 0) {
        value.policy.setHorizontalStretch(static_cast<int>(*stretch));
      } else {
        value.policy.setVerticalStretch(static_cast<int>(*stretch));
      }
    }
    if (!ok()) return std::nullopt;
    return value;
  }

  bool ReadWidgetProperty(QWidget* widget, bool topLevel) {
    if (!OnlyAttributes({"name"})) return false;
    const QString name = reader_.attributes().value(QLatin1String("name")).toString();
    const qint64 line = reader_.lineNumber();
    const std::optional<Value> value = ReadValue();
    if (!value) return false;
    if (topLevel && name == QLatin1String("geometry") && value->kind == Value::Kind::kRect) {
      widget->resize(value->rect.size());
      return true;
    }
    if (topLevel && name == QLatin1String("visible")) {
      return FailAt(
          QStringLiteral("the top-level widget sets visible, which is the window's to decide"),
          line);
    }
    return Apply(widget, name, *value, line, false);
  }

  bool ReadLayoutProperty(QLayout* layout) {
    if (!OnlyAttributes({"name"})) return false;
    const QString name = reader_.attributes().value(QLatin1String("name")).toString();
    const qint64 line = reader_.lineNumber();
    const std::optional<Value> value = ReadValue();
    if (!value) return false;
    // Designer's names for the four sides of contentsMargins.
    static const char* const kSides[] = {"leftMargin", "topMargin", "rightMargin", "bottomMargin"};
    for (int side = 0; side < 4; ++side) {
      if (name != QLatin1String(kSides[side])) continue;
      if (value->kind != Value::Kind::kNumber) {
        return FailAt(QStringLiteral("the %1 of a %2 is %3, not a <number>")
                          .arg(name, QLatin1String(layout->metaObject()->className()),
                               Element(value->element)),
                      line);
      }
      if (value->number < 0 || value->number > kMaxLength) {
        return FailAt(QStringLiteral("the %1 of a %2 is %3, outside 0 to %4")
                          .arg(name, QLatin1String(layout->metaObject()->className()))
                          .arg(value->number)
                          .arg(kMaxLength),
                      line);
      }
      QMargins margins = layout->contentsMargins();
      const int length = static_cast<int>(value->number);
      if (side == 0) margins.setLeft(length);
      if (side == 1) margins.setTop(length);
      if (side == 2) margins.setRight(length);
      if (side == 3) margins.setBottom(length);
      layout->setContentsMargins(margins);
      return true;
    }
    return Apply(layout, name, *value, line, true);
  }

  // Sets a property the object's class declares, from a value of its type. A layout's numbers
  // (its spacings) are lengths.
  bool Apply(QObject* object, const QString& name, const Value& value, qint64 line, bool lengths) {
    const QString className = QLatin1String(object->metaObject()->className());
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    if (index < 0 || QLatin1String(meta->property(index).name()) != name) {
      return FailAt(QStringLiteral("a %1 has no property \"%2\"").arg(className, Quoted(name)),
                    line);
    }
    const QMetaProperty property = meta->property(index);
    if (!property.isWritable()) {
      return FailAt(QStringLiteral("the property %1 of a %2 cannot be set").arg(name, className),
                    line);
    }
    const QMetaType type = property.metaType();
    QVariant data;
    bool fits = false;
    switch (value.kind) {
      case Value::Kind::kString:
        fits = type == QMetaType::fromType<QString>();
        data = value.text;
        break;
      case Value::Kind::kBool:
        fits = type == QMetaType::fromType<bool>();
        data = value.flag;
        break;
      case Value::Kind::kNumber:
        fits = type == QMetaType::fromType<int>();
        if (fits && lengths && (value.number < 0 || value.number > kMaxLength)) {
          return FailAt(QStringLiteral("the %1 of a %2 is %3, outside 0 to %4")
                            .arg(name, className)
                            .arg(value.number)
                            .arg(kMaxLength),
                        line);
        }
        data = static_cast<int>(value.number);
        break;
      case Value::Kind::kEnum:
        fits = property.isEnumType() && !property.isFlagType();
        if (fits) {
          const std::optional<int> key = EnumKey(property.enumerator(), value.text, value.line);
          if (!key) return false;
          data = *key;
        }
        break;
      case Value::Kind::kRect:
        fits = type == QMetaType::fromType<QRect>();
        data = value.rect;
        break;
      case Value::Kind::kSize:
        fits = type == QMetaType::fromType<QSize>();
        data = value.size;
        break;
      case Value::Kind::kSizePolicy:
        fits = type == QMetaType::fromType<QSizePolicy>();
        data = QVariant::fromValue(value.policy);
        break;
    }
    if (!fits) {
      return FailAt(QStringLiteral("the property %1 of a %2 does not take %3")
                        .arg(name, className, Element(value.element)),
                    line);
    }
    if (!property.write(object, data)) {
      return FailAt(
          QStringLiteral("the property %1 of a %2 did not take its value").arg(name, className),
          line);
    }
    return true;
  }

  QXmlStreamReader reader_;
  std::unique_ptr<QWidget> root_;
  QString problem_;
};

}  // namespace

SkinLayout BuildSkinLayout(const QByteArray& xml) {
  return Reader(xml).Read();
}

}  // namespace vid
