// The main window: initialisation, closing and the user's commands.
#include "ui/download_dlg.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "device/download_job.h"
#include "transport/port_list.h"
#include "platform/text.h"
#include "resources/message_table.h"
#include "ui/controls.h"
#include "ui/event_sink.h"
#include "ui/message_box.h"
#include "ui/skin_choice.h"
#include "ui/window_texts.h"

namespace vid {
namespace {

constexpr char16_t kProductName[] = u"Strell40_IAP";

QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// "device path — description", or what of it is known; for a port this user may not open, a
// second line with why and the fix.
QString PortToolTip(int number) {
  const std::optional<SerialPortInfo> info = FindSerialPort(number);
  if (!info) return QString();
  QString tip = QString::fromStdString(info->devicePath);
  if (!info->description.empty()) {
    tip += QStringLiteral(" — ") + QString::fromStdString(info->description);
  }
  if (!info->accessProblem.empty()) {
    tip += QLatin1Char('\n') + QString::fromStdString(info->accessProblem);
  }
  return tip;
}

// The protocol a window variant downloads with: the row of the operation type the variant names,
// else (variant 1 among them, whose number is the query's) the command protocol.
const ProtocolInfo& VariantProtocol(int downloadType) {
  const ProtocolInfo* row = ProtocolOfType(static_cast<OperationType>(downloadType));
  return row ? *row : *ProtocolOfType(OperationType::kCommandModeDownload);
}

bool IsDownload(std::uint64_t type) {
  return type != static_cast<std::uint64_t>(OperationType::kFirmwareInfoQuery);
}

// The one local file a drag carries, or the empty text.
QString DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return QString();
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return QString();
  const QString file = url.toLocalFile();
  return QFileInfo(file).isFile() ? file : QString();
}

// The Download element under AppConfig, added in memory when missing; empty without AppConfig.
XMLNode DownloadElement(XMLParser& config) {
  XMLNode appConfig = config.GetRoot().FindChild("AppConfig");
  if (appConfig.IsEmpty()) return XMLNode();
  XMLNode download = appConfig.FindChild("Download");
  if (download.IsEmpty()) download = appConfig.AddChild("Download");
  return download;
}

}  // namespace

const std::vector<ControlRequirement>& CTeskDownloadDlg::RequiredControls() {
  static const std::vector<ControlRequirement> required = {
      {"title", &QLabel::staticMetaObject},
      {"DetectDevice", &QAbstractButton::staticMetaObject},
      {"DevicePortCombo", &QComboBox::staticMetaObject},
      {"UpdateFirmwareInfoButton", &QAbstractButton::staticMetaObject},
      {"RunningMode", &QLabel::staticMetaObject},
      {"DeviceId", &QLabel::staticMetaObject},
      {"DownLoadAppCombo", &QComboBox::staticMetaObject},
      {"DownloadingInfoLable", &QLabel::staticMetaObject},
      {"FileSize", &QLabel::staticMetaObject},
      {"FileVerifyNum", &QLabel::staticMetaObject},
      {"DownloadProgressText", &QLabel::staticMetaObject},
      {"DownloadProgress", &QProgressBar::staticMetaObject},
      {"StartDownloadButton", &QAbstractButton::staticMetaObject},
      {"StopDownloadButton", &QAbstractButton::staticMetaObject},
      {"DownloadInfoNewEdit", &QPlainTextEdit::staticMetaObject},
      {"DownloadFilePath", &QLineEdit::staticMetaObject},
      {"PathButton", &QAbstractButton::staticMetaObject},
      {"ClearEditButton", &QAbstractButton::staticMetaObject},
      {"CloseBtn", &QAbstractButton::staticMetaObject},
      {"MinBtn", &QAbstractButton::staticMetaObject},
  };
  return required;
}

std::unique_ptr<CTeskDownloadDlg> CTeskDownloadDlg::Create(DownloadDlgOptions options,
                                                           QString* error) {
  const QString root = options.skinRoot.isEmpty() ? DefaultSkinRoot() : options.skinRoot;
  const QString language = options.useLanguageName ? options.languageName : LanguageName();
  const QString file = ChooseSkinFile(root, language);
  LoadedSkin skin = LoadSkin(file, RequiredControls());
  if (!skin.root) {
    if (error) *error = skin.error;
    return nullptr;
  }
  return std::unique_ptr<CTeskDownloadDlg>(
      new CTeskDownloadDlg(std::move(skin.root), std::move(options), file));
}

CTeskDownloadDlg::CTeskDownloadDlg(std::unique_ptr<QWidget> skin, DownloadDlgOptions options,
                                   QString skinFile)
    : SkinWindow(std::move(skin)),
      m_nDownloadType(options.downloadType),
      protocol_(VariantProtocol(options.downloadType)),
      language_(options.useLanguageName ? options.languageName : LanguageName()),
      options_(std::move(options)),
      skinFile_(std::move(skinFile)) {
  InitWindow();
}

CTeskDownloadDlg::~CTeskDownloadDlg() {
  OnFinalMessage();
}

XMLParser& CTeskDownloadDlg::Config() const {
  return options_.config ? *options_.config : g_ConfigDocument;
}

std::u16string CTeskDownloadDlg::ConfigPath() const {
  return options_.configPath.empty() ? ConfigFilePath() : options_.configPath;
}

QString CTeskDownloadDlg::Text(WindowText id) const {
  return WindowTextIn(language_, id);
}

void CTeskDownloadDlg::InitWindow() {
  m_pShadow = std::make_unique<SkinShadow>();
  m_pShadow->ShowShadow(true);
  m_pShadow->Create(this);
  m_pShadow->SetSize(4);

  m_hDevice = Tesk_Interface_RadarDevice_Serial_Create();

  char16_t version[kMaxPath] = {};
  const std::u16string program = QCoreApplication::applicationFilePath().toStdU16String();
  GetFileVersionW(program.c_str(), version, static_cast<int>(kMaxPath));
  QLabel* title = FindControlAs<QLabel>(QStringLiteral("title"));
  vid::SetControlText(title, ControlText(title) + QString::fromUtf16(version));

  m_pDetectDevice = FindControlAs<QAbstractButton>(QStringLiteral("DetectDevice"));
  m_pDevicePortCombo = FindControlAs<QComboBox>(QStringLiteral("DevicePortCombo"));
  m_pUpdateFirmwareInfoButton =
      FindControlAs<QAbstractButton>(QStringLiteral("UpdateFirmwareInfoButton"));
  m_pRunningMode = FindControlAs<QLabel>(QStringLiteral("RunningMode"));
  m_pDeviceId = FindControlAs<QLabel>(QStringLiteral("DeviceId"));
  m_pDownLoadAppCombo = FindControlAs<QComboBox>(QStringLiteral("DownLoadAppCombo"));
  m_pDownloadingInfoLable = FindControlAs<QLabel>(QStringLiteral("DownloadingInfoLable"));
  m_pFileSize = FindControlAs<QLabel>(QStringLiteral("FileSize"));
  m_pFileVerifyNum = FindControlAs<QLabel>(QStringLiteral("FileVerifyNum"));
  m_pDownloadProgressText = FindControlAs<QLabel>(QStringLiteral("DownloadProgressText"));
  m_pDownloadProgress = FindControlAs<QProgressBar>(QStringLiteral("DownloadProgress"));
  m_pStartDownloadButton = FindControlAs<QAbstractButton>(QStringLiteral("StartDownloadButton"));
  m_pStopDownloadButton = FindControlAs<QAbstractButton>(QStringLiteral("StopDownloadButton"));

  vid::SetControlEnabled(m_pStartDownloadButton, false);

  m_pDownloadFilePath = FindControlAs<QLineEdit>(QStringLiteral("DownloadFilePath"));
  m_pDownloadInfoNewEdit = FindControlAs<QPlainTextEdit>(QStringLiteral("DownloadInfoNewEdit"));

  const bool withInfo = m_nDownloadType == 1;
  vid::SetControlVisible(m_pUpdateFirmwareInfoButton, withInfo);
  vid::SetControlVisible(m_pRunningMode, withInfo);
  vid::SetControlVisible(m_pDeviceId, withInfo);
  vid::SetControlVisible(FindControl(QStringLiteral("DownLoadLayout")), withInfo);

  m_pEulaDlg = Tesk_EULADlg_Create(this, kProductName, nullptr);
  Tesk_EULADlg_CheckShowEULA(m_pEulaDlg);

  char programFolder[kMaxPath] = {};
  GetProgramPathA(static_cast<std::uint32_t>(QCoreApplication::applicationPid()), programFolder);
  std::string stored = programFolder;
  XMLNode appConfig = Config().GetRoot().FindChild("AppConfig");
  if (!appConfig.IsEmpty()) {
    XMLNode download = appConfig.FindChild("Download");
    if (download.IsEmpty()) download = appConfig.AddChild("Download");
    stored = download.GetAttribute("DownloadFilePath", programFolder);
  }
  m_state.filePath.Set(Utf8ToUtf16(stored).value_or(Widen(stored)));
  ShowFilePath();

  EventTargets targets;
  targets.owner = this;
  targets.log = m_pDownloadInfoNewEdit;
  targets.progress = m_pDownloadProgress;
  targets.partitions = m_pDownLoadAppCombo;
  // Every control an operation changes, found by its skin name.
  for (std::size_t i = 0; i < kControlNameCount; ++i) {
    targets.controls[i] = FindControl(QString::fromLatin1(ControlName(static_cast<Control>(i))));
  }
  m_pEvents = std::make_unique<WindowEventSink>(targets);

  // The port list's tooltip names the selected port's device.
  connect(m_pDevicePortCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
    m_pDevicePortCombo->setToolTip(ComboItemToolTip(m_pDevicePortCombo, index));
  });

  // The desk-tool additions; none of them changes a documented control's first state but Stop,
  // which stays disabled until a download runs.
  vid::SetControlEnabled(m_pStopDownloadButton, false);
  // Stop and the downloading label come and go with each download: the rest of the window keeps
  // its place around the room they leave.
  for (QWidget* comes : {static_cast<QWidget*>(m_pStopDownloadButton),
                         static_cast<QWidget*>(m_pDownloadingInfoLable)}) {
    QSizePolicy policy = comes->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    comes->setSizePolicy(policy);
  }
  RestoreBaudrate();
  speedText_ = FindControlAs<QLabel>(QStringLiteral("DownloadSpeedText"));
  vid::SetControlText(speedText_, QString());
  connect(m_pDownloadProgress, &QProgressBar::valueChanged, this, &CTeskDownloadDlg::ShowSpeed);
  // A file dropped anywhere on the window, the path box and the log included, is the window's.
  setAcceptDrops(true);
  m_pDownloadFilePath->setAcceptDrops(false);
  m_pDownloadInfoNewEdit->setAcceptDrops(false);
  BuildMenus();
}

void CTeskDownloadDlg::BuildMenus() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("MenuBar"));
  bar->setNativeMenuBar(false);
  QMenu* log = bar->addMenu(Text(WindowText::kLogMenu));
  QAction* save = log->addAction(Text(WindowText::kSaveLog));
  save->setObjectName(QStringLiteral("SaveLogAction"));
  save->setShortcut(QKeySequence::Save);
  connect(save, &QAction::triggered, this, &CTeskDownloadDlg::SaveLogAs);
  timestampsAction_ = log->addAction(Text(WindowText::kTimestamps));
  timestampsAction_->setObjectName(QStringLiteral("TimestampsAction"));
  timestampsAction_->setCheckable(true);
  connect(timestampsAction_, &QAction::toggled, this,
          [this](bool on) { m_pEvents->SetLogTimestamps(on); });

  QMenu* language = bar->addMenu(Text(WindowText::kLanguageMenu));
  auto* group = new QActionGroup(language);
  const QString configured = QString::fromStdString(ReadLanguageCode(Config()));
  static const char* const kNames[] = {"English", "简体中文", "繁體中文"};
  for (std::size_t i = 0; i < std::size(kMenuLanguages); ++i) {
    const QString code = QString::fromLatin1(kMenuLanguages[i]);
    QAction* action = language->addAction(
        QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kNames[i]), code));
    action->setObjectName(QStringLiteral("Language") + code);
    action->setCheckable(true);
    action->setChecked(code.compare(configured, Qt::CaseInsensitive) == 0);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, code] { ChooseLanguage(code); });
  }

  // In the skin's title bar beside the heading, where it costs no height; else at the top.
  QWidget* title = FindControl(QStringLiteral("title"));
  auto* box = title && title->parentWidget()
                  ? qobject_cast<QBoxLayout*>(title->parentWidget()->layout())
                  : nullptr;
  if (box && box->indexOf(title) >= 0) {
    box->insertWidget(box->indexOf(title) + 1, bar, 0, Qt::AlignVCenter);
  } else {
    layout()->setMenuBar(bar);
  }
}

void CTeskDownloadDlg::RestoreBaudrate() {
  QWidget* baudrate = FindControl(QStringLiteral("Baudrate"));
  if (!baudrate) return;
  const std::string stored = DownloadElement(Config()).GetAttribute(kBaudrateAttribute, "");
  if (!stored.empty()) {
    vid::SetControlText(baudrate, QString::fromStdString(stored));
  } else if (protocol_.defaultBaud != kCommandBaudRate) {
    // The skins preset the rate of the query and the command protocol; a loader variant starts at
    // its own protocol's rate instead.
    vid::SetControlText(baudrate, QString::number(protocol_.defaultBaud));
  }
}

void CTeskDownloadDlg::ListPortsAtStart() {
  ListSerialPorts();
  const std::string stored = DownloadElement(Config()).GetAttribute(kPortAttribute, "");
  if (stored.empty()) return;
  const QString port = QString::fromStdString(stored);
  for (int i = 0; i < ComboCount(m_pDevicePortCombo); ++i) {
    if (ComboItemText(m_pDevicePortCombo, i) == port) {
      ComboSelect(m_pDevicePortCombo, i);
      return;
    }
  }
}

void CTeskDownloadDlg::RememberPortAndBaudrate() {
  XMLNode download = DownloadElement(Config());
  if (download.IsEmpty()) return;
  const int selected = ComboSelectedIndex(m_pDevicePortCombo);
  if (selected >= 0) {
    download.SetAttribute(kPortAttribute,
                          ComboItemText(m_pDevicePortCombo, selected).toStdString().c_str());
  }
  if (QWidget* baudrate = FindControl(QStringLiteral("Baudrate"))) {
    download.SetAttribute(kBaudrateAttribute, ControlText(baudrate).toStdString().c_str());
  }
  SaveConfigFile(Config(), ConfigPath());
}

void CTeskDownloadDlg::ChooseLanguage(const QString& code) {
  XMLNode appConfig = Config().GetRoot().FindChild("AppConfig");
  if (appConfig.IsEmpty()) appConfig = Config().GetRoot().AddChild("AppConfig");
  appConfig.SetAttribute("Language", code.toStdString().c_str());
  SaveConfigFile(Config(), ConfigPath());
  LogAppend(m_pDownloadInfoNewEdit, Text(WindowText::kLanguageAtNextStart).arg(code));
}

bool CTeskDownloadDlg::SaveLogTo(const QString& file) {
  QSaveFile out(file);
  const QByteArray text = m_pDownloadInfoNewEdit->toPlainText().toUtf8();
  if (out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit()) {
    return true;
  }
  LogAppend(m_pDownloadInfoNewEdit,
            Text(WindowText::kSaveLogFailed).arg(file, out.errorString()));
  return false;
}

void CTeskDownloadDlg::SaveLogAs() {
  FileChooser choose = options_.chooseLogFile;
  if (!choose) {
    choose = [this](QWidget* owner, const QString& initial) -> std::optional<QString> {
      const QString file = QFileDialog::getSaveFileName(
          owner, QString(), initial, Text(WindowText::kLogFiles), nullptr,
          QFileDialog::DontUseNativeDialog);
      if (file.isEmpty()) return std::nullopt;
      return file;
    };
  }
  const std::optional<QString> file = choose(this, QStringLiteral("vid-arer.log"));
  if (file && !closed_) SaveLogTo(*file);
}

void CTeskDownloadDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CTeskDownloadDlg::dropEvent(QDropEvent* event) {
  const QString file = DroppedFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  TakeChosenFile(file);
}

void CTeskDownloadDlg::ShowSpeed(int value) {
  if (!speedText_ || !showSpeed_) return;
  const int max = m_pDownloadProgress->maximum();
  if (value <= 0 || max <= 0) return;
  const double fraction = static_cast<double>(value) / max;
  const double bytes = imageBytes_ > 0 ? fraction * static_cast<double>(imageBytes_) : value;
  // The rate counts from the first packet on, so a reset or a query before it does not lower it.
  if (!transferClock_.isValid()) {
    transferClock_.start();
    firstBytes_ = bytes;
    return;
  }
  const double seconds = static_cast<double>(transferClock_.nsecsElapsed()) / 1e9;
  if (seconds <= 0.0 || bytes <= firstBytes_) return;
  const double rate = (bytes - firstBytes_) / seconds;
  const double total = imageBytes_ > 0 ? static_cast<double>(imageBytes_) : max;
  // Once all is sent, the average rate alone.
  vid::SetControlText(speedText_, value >= max ? FormatRate(rate)
                                               : Text(WindowText::kSpeed).arg(
                                                     FormatRate(rate),
                                                     FormatDuration((total - bytes) / rate)));
}

void CTeskDownloadDlg::OperationEnded(std::uint64_t type, std::uint64_t run,
                                      OperationOutcome outcome) {
  // A later download may already run when this end arrives: its Stop and speed stay.
  if (IsDownload(type) && run == startedRuns_.load()) {
    vid::SetControlEnabled(m_pStopDownloadButton, false);
    // A rate and a time left hold for a transfer that ran to its end only.
    if (outcome != OperationOutcome::kSucceeded) StopShowingSpeed();
  }
}

void CTeskDownloadDlg::StopShowingSpeed() {
  showSpeed_ = false;
  vid::SetControlText(speedText_, QString());
}

void CTeskDownloadDlg::closeEvent(QCloseEvent* event) {
  OnFinalMessage();
  event->accept();
}

void CTeskDownloadDlg::OnFinalMessage() {
  if (closed_) return;
  closed_ = true;
  if (m_pEulaDlg) {
    Tesk_EULADlg_Destroy(m_pEulaDlg);
    m_pEulaDlg = nullptr;
  }
  m_state.stopRequest.store(1);
  // Release a worker that waits for a note box, so that StopThread cannot wait for the user.
  if (m_pEvents) m_pEvents->Shutdown();
  m_WorkThread.StopThread();
  // The window's own boxes (the prompt, a refused start) go with it, and so does the file dialog,
  // which has no owner: a close from outside (a signal, the session's end) may come while it runs.
  for (QMessageBox* box : findChildren<QMessageBox*>()) box->close();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
      dialog->reject();
    }
  }
  Tesk_Interface_RadarDevice_Serial_Close(m_hDevice);
  Tesk_Interface_RadarDevice_Serial_Destroy(m_hDevice);
  m_hDevice = nullptr;
  m_pShadow.reset();
}

int CTeskDownloadDlg::ThreadFunc(std::uint64_t param) {
  OperationContext context;
  context.device = m_hDevice;
  context.state = &m_state;
  {
    std::lock_guard lock(snapshotMutex_);
    context.snapshot = std::move(nextSnapshot_);
    nextSnapshot_ = OperationSnapshot{};
  }
  const std::uint64_t run = startedRuns_.load();
  ++operationsRun_;
  // Each button runs its one operation: the query is a command of its own here, so a download
  // goes by what the last query left (running mode, partition) and never queries first.
  const ProtocolInfo* protocol = ProtocolOfType(static_cast<OperationType>(param));
  JobResult result;
  if (IsDownload(param) && protocol == nullptr) {
    // A type outside the table: the frame alone, as for any operation it does not know.
    result.outcome = RunOperationFrame(param, context, *m_pEvents);
  } else {
    JobPlan plan;
    plan.protocol = protocol;
    plan.withQuery = false;
    result = RunDownloadJob(plan, context, *m_pEvents);
  }
  if (result.outcome == OperationOutcome::kStopped) {
    m_pEvents->AppendLog(Text(WindowText::kStopped).toStdU16String());
  }
  const OperationSnapshot& snapshot = context.snapshot;
  const bool selected =
      snapshot.selectedPort >= 0 && snapshot.selectedPort < static_cast<int>(snapshot.ports.size());
  const std::string hint = FailureHint(
      result, selected ? Narrow(snapshot.ports[static_cast<std::size_t>(snapshot.selectedPort)].name)
                       : std::string());
  if (!hint.empty()) {
    // After the operation's own lines, the likely cause as the command line names it.
    m_pEvents->AppendLog(Text(WindowText::kHint).arg(QString::fromStdString(hint)).toStdU16String());
    m_pEvents->ScrollLogToEnd();
  }
  // After the frame's own events; dropped with the window if it is gone by then.
  QMetaObject::invokeMethod(
      this, [this, param, run, outcome = result.outcome] { OperationEnded(param, run, outcome); },
      Qt::QueuedConnection);
  return 0;
}

void CTeskDownloadDlg::Notify(const Notification& notification) {
  const QString& type = notification.type;
  const QString& sender = notification.sender;
  if (type == QLatin1String("click")) {
    if (sender == QLatin1String("DetectDevice")) {
      ListSerialPorts();
    } else if (sender == QLatin1String("UpdateFirmwareInfoButton")) {
      StartOperation(static_cast<std::uint64_t>(OperationType::kFirmwareInfoQuery));
    } else if (sender == QLatin1String("PathButton")) {
      ChooseFile();
    } else if (sender == QLatin1String("StartDownloadButton")) {
      StartDownload();
    } else if (sender == QLatin1String("StopDownloadButton")) {
      StopDownload();
    } else if (sender == QLatin1String("ClearEditButton")) {
      ClearLog();
    } else if (sender == QLatin1String("CloseBtn")) {
      close();
    } else if (sender == QLatin1String("MinBtn")) {
      Minimize();
    }
  } else if (type == QLatin1String("textchanged")) {
    if (sender == QLatin1String("DownloadFilePath")) TakeTypedPath();
  } else if (type == QLatin1String("itemselect")) {
    if (sender == QLatin1String("DownLoadAppCombo")) TakePartition();
  }
}

void CTeskDownloadDlg::ListSerialPorts() {
  ComboRemoveAll(m_pDevicePortCombo);
  CPtrListCtrl names;
  EnumSerialPortNameW(names);
  if (names.GetCount() == 0) {
    FreeSerialPortNameA(names);
    return;
  }
  for (int i = 0; i < names.GetCount(); ++i) {
    const std::u16string name(static_cast<const char16_t*>(names.GetAt(i)));
    const std::int32_t number = PortNumberFromName(name);
    ComboAdd(m_pDevicePortCombo, Q(name),
             static_cast<std::uintptr_t>(static_cast<std::intptr_t>(number)), PortToolTip(number));
  }
  FreeSerialPortNameA(names);
  ComboSelect(m_pDevicePortCombo, 0);
  vid::SetControlEnabled(m_pStartDownloadButton, true);
}

OperationSnapshot CTeskDownloadDlg::TakeSnapshot() const {
  OperationSnapshot snapshot;
  for (int i = 0; i < ComboCount(m_pDevicePortCombo); ++i) {
    snapshot.ports.push_back(PortItem{ComboItemText(m_pDevicePortCombo, i).toStdU16String(),
                                      ComboItemTag(m_pDevicePortCombo, i)});
  }
  snapshot.selectedPort = ComboSelectedIndex(m_pDevicePortCombo);
  if (QWidget* baudrate = FindControl(QStringLiteral("Baudrate"))) {
    snapshot.baudrate = ControlText(baudrate).toStdU16String();
  }
  return snapshot;
}

bool CTeskDownloadDlg::StartOperation(std::uint64_t type) {
  // One worker, one device handle: a second operation beside the first is never started, and
  // the snapshot the running one may still be taking is left alone.
  bool started = false;
  if (!m_WorkThread.IsRunning()) {
    {
      std::lock_guard lock(snapshotMutex_);
      nextSnapshot_ = TakeSnapshot();
    }
    // The query does not read the stop request, but the job it runs in ends at a request still
    // set from an earlier Stop or close: a query the user asks for now runs.
    if (!IsDownload(type)) m_state.stopRequest.store(0);
    runningType_.store(type);
    ++startedRuns_;
    started = m_WorkThread.StartThread("Download", this, type, 0, 0x400000, 0) != 0;
  }
  if (started) {
    RememberPortAndBaudrate();
    return true;
  }
  const bool query =
      runningType_.load() == static_cast<std::uint64_t>(OperationType::kFirmwareInfoQuery);
  OpenNoteBox(this, Q(FormatMessage(query ? 10400 : 10401)));
  return false;
}

void CTeskDownloadDlg::ChooseFile() {
  const FileChooser& choose = options_.chooseFile ? options_.chooseFile : ChooseFirmwareFile;
  const std::optional<QString> chosen = choose(nullptr, ControlText(m_pDownloadFilePath));
  if (!chosen || closed_) return;
  TakeChosenFile(*chosen);
}

void CTeskDownloadDlg::TakeChosenFile(const QString& file) {
  m_state.filePath.Set(file.toStdU16String());
  const std::u16string path = m_state.filePath.Get();

  XMLNode download = DownloadElement(Config());
  if (!download.IsEmpty()) {
    const std::optional<std::string> narrow = Utf16ToUtf8(path);
    download.SetAttribute("DownloadFilePath", narrow ? narrow->c_str() : nullptr);
  }
  SaveConfigFile(Config(), ConfigPath());
  ShowFilePath();
}

void CTeskDownloadDlg::StartDownload() {
  const std::u16string path = m_state.filePath.Get();
  if (!IsFileExistW(path.c_str())) {
    OpenPromptBox(this, Q(FormatMessage(10402)));
    return;
  }
  m_state.stopRequest.store(0);
  if (!StartOperation(static_cast<std::uint64_t>(protocol_.type))) return;
  // Stop is offered while this download runs, shown again if an earlier Stop hid it.
  vid::SetControlVisible(m_pStopDownloadButton, true);
  vid::SetControlEnabled(m_pStopDownloadButton, true);
  imageBytes_ = QFileInfo(QString::fromStdU16String(path)).size();
  transferClock_.invalidate();
  vid::SetControlText(speedText_, QString());
  showSpeed_ = true;
}

void CTeskDownloadDlg::StopDownload() {
  // The download loops read the request before each packet: the transfer ends there, as it does
  // when the window closes, and is never reported successful.
  if (m_WorkThread.IsRunning() && IsDownload(runningType_.load())) {
    m_state.stopRequest.store(1);
    vid::SetControlEnabled(m_pStopDownloadButton, false);
    // Progress still queued from before the request must not bring them back.
    StopShowingSpeed();
  }
  vid::SetControlVisible(m_pStopDownloadButton, false);
  vid::SetControlVisible(m_pStartDownloadButton, true);
}

void CTeskDownloadDlg::ClearLog() {
  LogSetReadOnly(m_pDownloadInfoNewEdit, false);
  LogSelectAll(m_pDownloadInfoNewEdit);
  LogClear(m_pDownloadInfoNewEdit);
  LogSetReadOnly(m_pDownloadInfoNewEdit, true);
}

void CTeskDownloadDlg::TakeTypedPath() {
  m_state.filePath.Set(ControlText(m_pDownloadFilePath).toStdU16String());
  SetControlToolTip(m_pDownloadFilePath, Q(m_state.filePath.Get()));
}

void CTeskDownloadDlg::TakePartition() {
  const int selected = ComboSelectedIndex(m_pDownLoadAppCombo);
  if (ComboCount(m_pDownLoadAppCombo) == 0 || selected < 0) return;
  m_state.partitionTag.store(
      static_cast<std::uint32_t>(ComboItemTag(m_pDownLoadAppCombo, selected)));
}

void CTeskDownloadDlg::ShowFilePath() {
  const QString path = Q(m_state.filePath.Get());
  vid::SetControlText(m_pDownloadFilePath, path);
  SetControlToolTip(m_pDownloadFilePath, path);
}

}  // namespace vid
