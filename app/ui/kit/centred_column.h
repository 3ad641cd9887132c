#pragma once

class QVBoxLayout;
class QWidget;

// Fills `screen` with a scroll view whose content is one column at most
// `maxWidth` wide, centred both ways; returns the column's layout.
QVBoxLayout* centredColumn(QWidget* screen, int maxWidth, int margin);
