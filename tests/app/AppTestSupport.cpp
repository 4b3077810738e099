#include "AppTestSupport.h"

namespace apptest {
namespace {

std::unique_ptr<QApplication>& Application() {
    static std::unique_ptr<QApplication> application;
    return application;
}

class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Application().reset(); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

QApplication& App() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    if (!Application()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        Application() = std::make_unique<QApplication>(argc, argv);
    }
    return *Application();
}

} // namespace apptest
