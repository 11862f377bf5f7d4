#pragma once

// The desktop's light or dark preference. Qt 6.5 reports it through the
// style hints. Older Qt (Debian 12 ships 6.4) shows it only in the platform's
// palette, which the program's own palette then replaces, so on those
// versions this shim remembers the platform's answer and tells the program's
// palette changes apart from the platform's.

#include <functional>

class QObject;
class QPalette;

namespace vorlin::ui {

// True when the platform asks for a dark colour scheme. Platforms without a
// theme of their own (offscreen, minimal) answer light.
bool platform_prefers_dark();

// Calls slot whenever the platform's colour scheme may have changed, for as
// long as receiver lives. On Qt before 6.5 the call is queued, so the slot
// never runs inside Qt's own palette propagation, and palette changes made
// through set_application_palette or by the slot itself are not reported.
void connect_color_scheme(QObject* receiver, std::function<void()> slot);

// Sets the application palette as the program's own choice.
void set_application_palette(const QPalette& palette);

} // namespace vorlin::ui
