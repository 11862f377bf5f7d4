#include "ui/wording.h"

namespace vorlin::ui {

QString counted(long long n, const QString& one, const QString& many)
{
    return QString::number(n) + ' ' + (n == 1 ? one : many);
}

QString selection_key()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Cmd");
#else
    return QStringLiteral("Ctrl");
#endif
}

} // namespace vorlin::ui
