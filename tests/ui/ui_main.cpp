// GUI tests run on the offscreen platform inside the program's own
// application object, with temporary settings stores only, in a temporary
// folder of their own.

#include "service/pdf_job_runner.h"
#include "support/own_temporary_folder.h"
#include "ui/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A temporary folder of this process's own, as every test program has.
    const vorlin::test::OwnTemporaryFolder own;
    // Offscreen unless a test run chooses a real X server.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    // PDF jobs run in the program's own worker.
    vorlin::pdf_runner_settings().program = std::filesystem::path(VORLIN_PDF_WORKER_EXE);
    int app_argc = 1;
    vorlin::ui::Application app(app_argc, argv);
    vorlin::ui::set_up(app);
    return RUN_ALL_TESTS();
}
