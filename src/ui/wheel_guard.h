#pragma once

// A passing wheel must not change a setting: a slider, spin box or list box
// takes wheel turns only once it has the keyboard focus (a click or Tab gives
// it); before that the turn goes on to the panel around it, which scrolls.

class QWidget;

namespace vorlin::ui {

// Applies that rule to `control`, which takes the focus by click and Tab.
void take_wheel_once_focused(QWidget* control);

} // namespace vorlin::ui
