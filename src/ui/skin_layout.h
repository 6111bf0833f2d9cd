// The skin reader: builds the window's widget tree from a layout in Qt Designer's XML format, the
// part of it the skins use, with QtCore and QtWidgets alone, so that every system reads skins the
// same way. Whatever it does not know (an element, an attribute, a class, a property, a kind of
// value, a number) is refused with its line instead of skipped: a damaged or hand-edited skin says
// what is wrong rather than drawing a window that lacks a piece.
//
// What it reads:
//   <ui> holding <class>, one <widget>, and empty <resources> and <connections>;
//   <widget class name> of the classes below, holding <property>, and, in the containers (QWidget,
//     QFrame, QGroupBox), one <layout> and child <widget>s placed by their geometry; a QComboBox
//     holds <item>s with a text;
//   <layout class name> (QVBoxLayout, QHBoxLayout, QGridLayout) holding <property> (a Qt
//     property, or leftMargin, topMargin, rightMargin, bottomMargin) and <item>s, which in a grid
//     carry row, column and optionally rowspan and colspan;
//   <item> holding one <widget>, <layout> or <spacer> (orientation, sizeHint, sizeType);
//   <property name> of a Qt property the object's class declares writable, its value one of
//     <string>, <bool>, <number>, <enum>, <rect>, <size>, <sizepolicy> of the property's type.
// Lengths (sizes, margins, spacing) lie within Qt's widget size limit; grid cells and spans within
// 1000, as a window needs (a grid allocates for every row before it lays anything out).
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>

namespace vid {

struct SkinLayout {
  std::unique_ptr<QWidget> root;  // null when refused
  QString problem;                // empty, or the first problem found, with its line
};

// Builds the tree as it reads; a refusal deletes what was built. Only the top-level widget's size
// is taken from its geometry: the window places it.
SkinLayout BuildSkinLayout(const QByteArray& xml);

}  // namespace vid
