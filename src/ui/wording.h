#pragma once

// The window's words that depend on a number or on the platform. Every count
// the window shows goes through `counted`, so that Spanish singular and
// plural agree with the number ("1 documento", "2 documentos").

#include <QString>

namespace vorlin::ui {

// "N one" when n is 1, "N many" otherwise (0 takes the plural, as in
// Spanish: "0 documentos").
QString counted(long long n, const QString& one, const QString& many);

// The key that selects several items beside Shift: "Cmd" on macOS, "Ctrl"
// elsewhere.
QString selection_key();

} // namespace vorlin::ui
