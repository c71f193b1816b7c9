// The shipped runtime's Windows front end: its status window and message
// boxes, driven through the runtime's entry points, and the operator's keys
// and the system's requests to end, posted to its windows as Windows would.
// Windows only; under wine it needs no display (the null graphics driver).
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "front_ends/win32_front_end.h"
#include "support/runtime_library.h"
#include "support/temp_folder.h"

namespace pocket::runtime {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path pocket_runtime = std::filesystem::path("..") / "src" / "pocket-runtime.dll";

constexpr std::string_view blocking_input = "ECRAN,SAISIE,/CR";
constexpr std::string_view non_blocking_input = "ECRAN,SAISIE,/CR,/NONBLOCANTE";

template <typename Condition>
bool eventually(Condition condition) {
    for (auto waited = 0ms; waited < 5000ms; waited += 20ms) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// The texts of a window's controls, in their order.
std::vector<std::string> control_texts(HWND window) {
    std::vector<std::string> texts;
    ::EnumChildWindows(
        window,
        [](HWND control, LPARAM texts) {
            char text[256] = {};
            ::GetWindowTextA(control, text, sizeof text);
            if (::IsWindowVisible(control)) reinterpret_cast<std::vector<std::string>*>(texts)->push_back(text);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

std::string title_of(HWND window) {
    char text[256] = {};
    ::GetWindowTextA(window, text, sizeof text);
    return text;
}

HWND visible_dialog() {
    const HWND dialog = ::FindWindowA(dialog_window_class, nullptr);
    return dialog != nullptr && ::IsWindowVisible(dialog) ? dialog : nullptr;
}

class WindowsFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.load(pocket_runtime));
        ASSERT_NE(runtime_.init(), 0);
    }

    // The status window, opened as the server opens it.
    HWND open_status_window() {
        for (std::string_view command : {"OUVRE,DESKTOP.WDW,0,0", "AFFICHE,VERSION=Version 7.24  build 001",
                                         "AFFICHE,CONNECTE=Connected 2"}) {
            runtime_.call(command);
        }
        const std::string reply = runtime_.call("HANDLE");
        const std::size_t at = reply.find("integer ");
        return at == std::string::npos ? nullptr
                                       : reinterpret_cast<HWND>(static_cast<INT_PTR>(std::stol(reply.substr(at + 8))));
    }

    // The key the next inputs report, once the window thread has passed it on.
    std::string next_key() {
        std::string reply;
        eventually([&] { return !(reply = runtime_.call(non_blocking_input)).empty(); });
        return reply;
    }

    testing::TempFolder folder_;
    testing::RuntimeLibrary runtime_;
};

TEST_F(WindowsFrontEnd, StatusWindowShowsItsLinesAndItsHandleIsTheOneAnswered) {
    const HWND window = open_status_window();
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_EQ(window, ::FindWindowA(status_window_class, nullptr));
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(title_of(window), "Pocket server");
    const std::vector<std::string> lines = control_texts(window);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Version 7.24  build 001");
    EXPECT_EQ(lines[1], "Connected 2");

    // The server minimises it at once; a later line leaves it minimised.
    ::ShowWindow(window, SW_MINIMIZE);
    runtime_.call("AFFICHE,CONNECTE=Connected 3");
    EXPECT_TRUE(eventually([&] { return control_texts(window)[1] == "Connected 3"; }));
    EXPECT_TRUE(::IsIconic(window));

    runtime_.call("FERME");
    EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(window); }));
}

TEST_F(WindowsFrontEnd, EscapeAndEveryRequestToCloseEndTheServerAsEsc) {
    const HWND window = open_status_window();
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_EQ(runtime_.call(non_blocking_input), "");

    ::PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(next_key(), "key ESC");
    ::PostMessageA(window, WM_CLOSE, 0, 0);  // the close box, taskkill without /F
    EXPECT_EQ(next_key(), "key ESC");
    EXPECT_TRUE(::IsWindow(window)) << "the server closes its window itself";
    EXPECT_EQ(runtime_.call(non_blocking_input), "");
}

// A shutdown is only asked at first: another program may veto it, or the
// user cancel it, and Windows then goes on, and so does the server.
TEST_F(WindowsFrontEnd, ShutdownCancelledAfterItsQueryLeavesTheServerRunning) {
    const HWND window = open_status_window();
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_EQ(::SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(::SendMessageA(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runtime_.call(non_blocking_input), "") << "the server was told to end";
}

TEST_F(WindowsFrontEnd, SessionEndWaitsUntilTheServerHasEndedTheInstance) {
    const HWND window = open_status_window();
    ASSERT_TRUE(::IsWindow(window));
    std::atomic<bool> session_ended = false;
    std::thread session([&] {
        ::SendMessageA(window, WM_ENDSESSION, TRUE, 0);
        session_ended = true;
    });

    EXPECT_EQ(next_key(), "key ESC");
    // The server's last pass: its window closes, the exchange folder is cleaned.
    runtime_.call("FERME");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(session_ended) << "the session ended before the server did";

    runtime_.end();
    session.join();
    EXPECT_TRUE(session_ended);
}

// On a window station without a visible desktop, as a service has, a
// message box is answered with its default at once, and the log says so.
TEST_F(WindowsFrontEnd, StationNobodySeesAnswersMessageBoxesByDefault) {
    open_status_window();
    runtime_.call("OUVRE,DANGER.WDW,0,0");
    runtime_.call("AFFICHE,TEXTE=WDL missing !");
    const HWINSTA interactive = ::GetProcessWindowStation();
    const HWINSTA hidden = ::CreateWindowStationA("PocketServerTests", 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(::SetProcessWindowStation(hidden));
    const std::string reply = runtime_.call(blocking_input);
    ::SetProcessWindowStation(interactive);
    ::CloseWindowStation(hidden);
    EXPECT_EQ(reply, "key RET");
    runtime_.call("FERME");
    const std::string log = testing::read_file(folder_.path() / "pocket-runtime.log");
    EXPECT_NE(log.find("DANGER answered Enter by default, nobody at this station"), std::string::npos) << log;
}

TEST_F(WindowsFrontEnd, MessageBoxesShowTheirTextAndAnswerWithTheirButtonsAndKeys) {
    struct Box {
        std::string_view window;
        std::string_view field;
        std::vector<std::string> shown;  // the text, then the buttons offered
        UINT key;
        std::string reply;
    };
    const Box boxes[] = {
        {"DANGER", "TEXTE", {"WDL missing !", "OK"}, VK_RETURN, "key RET"},
        {"DANGER", "TEXTE", {"WDL missing !", "OK"}, VK_ESCAPE, "key ESC"},
        {"CONF", "AIDE", {"Quit?", "OK", "Cancel"}, VK_ESCAPE, "key ESC"},
        {"NETOUT", "", {"The data folder cannot be reached. The server waits for it to come back.", "Stop the server"},
         VK_ESCAPE, "key ESC"},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(std::string(box.window) + " " + box.reply);
        runtime_.call("OUVRE," + std::string(box.window) + ".WDW,0,0");
        if (!box.field.empty()) runtime_.call("AFFICHE," + std::string(box.field) + "=" + box.shown[0]);

        std::vector<std::string> shown;
        std::thread operator_at_screen([&] {
            HWND dialog = nullptr;
            if (!eventually([&] { return (dialog = visible_dialog()) != nullptr; })) return;
            eventually([&] { return (shown = control_texts(dialog)) == box.shown; });
            // The key goes to a button of the box, as it has the focus.
            const HWND ok = ::GetDlgItem(dialog, IDOK);
            ::PostMessageA(::IsWindowVisible(ok) ? ok : ::GetDlgItem(dialog, IDCANCEL), WM_KEYDOWN, box.key, 0);
        });
        EXPECT_EQ(runtime_.call(blocking_input), box.reply);
        operator_at_screen.join();
        EXPECT_EQ(shown, box.shown);

        runtime_.call("FERME");
        EXPECT_TRUE(eventually([] { return visible_dialog() == nullptr; }));
    }
}

}  // namespace
}  // namespace pocket::runtime

#endif
