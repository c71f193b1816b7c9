// The Windows front end. Its windows live on a thread of their own, so that
// they answer the system at once whatever the server's pass is doing: a
// window that does not answer is shown as hung, and a session end waits for
// it. The interpreter, on the server's thread, hands over what to show and
// takes the keys through a lock.
//
// Windows asks a program to end through its windows: closing the status
// window, taskkill without /F, the end of the session. Each is the key Esc,
// which ends the server normally; the end of a session is held until the
// server has cleaned the exchange folder and ended the instance. A shutdown
// that another program vetoes, or the user cancels, goes on no further than
// its query: the server goes on too.
//
// A service runs in session 0, where nobody sees a window: there every
// message box is answered with its default at once, and the interpreter
// logs it.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // ShutdownBlockReasonCreate
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "front_ends/system_front_end.h"
#include "front_ends/win32_front_end.h"
#include "interpreter/front_end.h"
#include "interpreter/runtime_block.h"

namespace pocket::runtime {
namespace {

constexpr UINT refresh_message = WM_APP + 1;
constexpr UINT end_message = WM_APP + 2;

// How long the end of a session waits for the server to clean up.
constexpr DWORD session_end_wait_ms = 60000;

constexpr int line_count = 5;
enum ControlId : int { first_status_line = 101, dialog_text = 201 };

constexpr const char* status_hint = "Esc in this window, or closing it, ends the server.";

// Session 0 holds the services since Windows Vista, and nobody sees its
// windows; a window station without a visible desktop is seen by nobody
// either.
bool station_is_attended() {
    DWORD session = 0;
    if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    const HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr || !::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        return true;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
constexpr const wchar_t* session_end_reason = L"The pocket server is clearing its exchange folder.";

class WindowsFrontEnd : public FrontEnd {
public:
    WindowsFrontEnd() : ended_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { run(); });
        changed_.wait(lock, [this] { return started_; });
    }

    ~WindowsFrontEnd() override {
        ::SetEvent(ended_);  // a session end waiting for the server goes on
        if (status_window_ != nullptr) ::PostMessageA(status_window_, end_message, 0, 0);
        thread_.join();
        ::CloseHandle(ended_);
    }

    void show_status(const StatusView& status) override { change([&] { status_ = status; }); }
    void show_dialog(const DialogView* dialog) override {
        change([&] { dialog_ = dialog == nullptr ? std::nullopt : std::optional<DialogView>(*dialog); });
    }
    void show_busy(bool busy) override { change([&] { busy_ = busy; }); }

    std::string_view take_key() override {
        std::lock_guard lock(mutex_);
        return next_key();
    }

    std::string_view wait_for_key() override {
        if (!attended()) return key_return;  // nobody to ask
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !keys_.empty(); });
        return next_key();
    }

    // Without windows (no desktop to show them on) nobody sees them either.
    bool attended() override { return status_window_ != nullptr && station_is_attended(); }

    // The window shows what it must before the server minimises it.
    std::int32_t status_window_handle() override {
        if (status_window_ == nullptr) return 0;
        ::SendMessageA(status_window_, refresh_message, 0, 0);
        return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(status_window_));
    }

private:
    template <typename Change>
    void change(Change apply_change) {
        {
            std::lock_guard lock(mutex_);
            apply_change();
        }
        if (status_window_ != nullptr) ::PostMessageA(status_window_, refresh_message, 0, 0);
    }

    // The hourglass over the server's windows while it works.
    bool show_busy_cursor(LPARAM hit_test) {
        {
            std::lock_guard lock(mutex_);
            if (LOWORD(hit_test) != HTCLIENT || !busy_) return false;
        }
        ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
        return true;
    }

    // Called with the lock held.
    std::string_view next_key() {
        if (keys_.empty()) return {};
        const std::string_view key = keys_.front();
        keys_.pop_front();
        return key;
    }

    // Several requests to end (taskkill closes every window) are one Esc.
    void give_key(std::string_view key) {
        {
            std::lock_guard lock(mutex_);
            if (keys_.empty() || keys_.back() != key) keys_.push_back(key);
        }
        changed_.notify_all();
    }

    void run();
    bool create_windows();
    void apply();
    void wait_for_instance_end();
    LRESULT on_status_message(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT on_dialog_message(HWND window, UINT message, WPARAM w, LPARAM l);

    template <LRESULT (WindowsFrontEnd::*handler)(HWND, UINT, WPARAM, LPARAM)>
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(l);
            ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsFrontEnd*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self == nullptr) return ::DefWindowProcA(window, message, w, l);
        return (self->*handler)(window, message, w, l);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::deque<std::string_view> keys_;  // key_return and key_escape only
    StatusView status_;
    std::optional<DialogView> dialog_;
    bool busy_ = false;

    const HANDLE ended_;
    std::thread thread_;
    // Set by the window thread before it reports itself started, then fixed.
    HWND status_window_ = nullptr;
    HWND dialog_window_ = nullptr;
    HFONT font_ = nullptr;
};

void WindowsFrontEnd::run() {
    const bool created = create_windows();
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    changed_.notify_all();

    // Without windows (no desktop to show them on) the server runs unseen.
    MSG message;
    while (created && ::GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Enter and Esc in the dialog come as its buttons' commands.
        if (::IsWindowVisible(dialog_window_) && ::IsDialogMessageA(dialog_window_, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    if (font_ != nullptr) ::DeleteObject(font_);
    // The library may be unloaded next: no class may outlive its procedure.
    for (const char* window_class : {status_window_class, dialog_window_class}) {
        ::UnregisterClassA(window_class, ::GetModuleHandleA(nullptr));
    }
}

bool WindowsFrontEnd::create_windows() {
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        font_ = ::CreateFontIndirectA(&metrics.lfMessageFont);
    }

    WNDCLASSA status_class{};
    status_class.lpfnWndProc = procedure<&WindowsFrontEnd::on_status_message>;
    status_class.hInstance = instance;
    status_class.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    status_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    status_class.lpszClassName = status_window_class;
    WNDCLASSA dialog_class = status_class;
    dialog_class.lpfnWndProc = procedure<&WindowsFrontEnd::on_dialog_message>;
    dialog_class.lpszClassName = dialog_window_class;
    // A class left by an earlier load of this library (a process that ended
    // it without FinInstance) names a window procedure that may be gone: it
    // is registered anew.
    for (const WNDCLASSA* window_class : {&status_class, &dialog_class}) {
        if (::RegisterClassA(window_class) != 0) continue;
        ::UnregisterClassA(window_class->lpszClassName, instance);
        if (::RegisterClassA(window_class) == 0) return false;
    }

    const auto child = [&](HWND parent, const char* kind, DWORD style, int id, int x, int y, int width, int height) {
        const HWND control = ::CreateWindowExA(0, kind, "", WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (control != nullptr && font_ != nullptr) ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    };

    status_window_ = ::CreateWindowExA(0, status_window_class, "Pocket server", WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX,
                                       CW_USEDEFAULT, CW_USEDEFAULT, 480, 200, nullptr, nullptr, instance, this);
    dialog_window_ = ::CreateWindowExA(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, dialog_window_class, "Pocket server",
                                       WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 440, 190, nullptr,
                                       nullptr, instance, this);
    if (status_window_ == nullptr || dialog_window_ == nullptr) {
        if (status_window_ != nullptr) ::DestroyWindow(status_window_);
        status_window_ = nullptr;
        return false;
    }
    for (int line = 0; line < line_count; ++line) {
        child(status_window_, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, first_status_line + line, 12,
              10 + 26 * line, 440, 22);
    }
    child(dialog_window_, "STATIC", SS_LEFT | SS_NOPREFIX, dialog_text, 14, 14, 400, 80);
    child(dialog_window_, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 200, 108, 100, 28);
    child(dialog_window_, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 310, 108, 110, 28);
    apply();
    return true;
}

// On the window thread: the windows come to show what the server last said.
void WindowsFrontEnd::apply() {
    StatusView status;
    std::optional<DialogView> dialog;
    {
        std::lock_guard lock(mutex_);
        status = status_;
        dialog = dialog_;
    }
    ::SetWindowTextA(status_window_, status.title.c_str());
    const std::string* lines[line_count] = {&status.version, &status.connected, &status.activity, &status.message,
                                            nullptr};
    for (int line = 0; line < line_count; ++line) {
        ::SetDlgItemTextA(status_window_, first_status_line + line, lines[line] ? lines[line]->c_str() : status_hint);
    }
    // Shown once when it opens: the server minimises it, and only the
    // operator restores it.
    if (status.shown != (::IsWindowVisible(status_window_) != FALSE)) {
        ::ShowWindow(status_window_, status.shown ? SW_SHOWNORMAL : SW_HIDE);
    }

    if (!dialog) {
        ::ShowWindow(dialog_window_, SW_HIDE);
        return;
    }
    ::SetWindowTextA(dialog_window_, dialog->title.c_str());
    ::SetDlgItemTextA(dialog_window_, dialog_text, dialog->text.c_str());
    const std::pair<int, const std::string*> buttons[] = {{IDOK, &dialog->validate_label},
                                                          {IDCANCEL, &dialog->escape_label}};
    for (const auto& [id, label] : buttons) {
        const HWND button = ::GetDlgItem(dialog_window_, id);
        ::SetWindowTextA(button, label->c_str());
        ::ShowWindow(button, label->empty() ? SW_HIDE : SW_SHOW);
    }
    if (!::IsWindowVisible(dialog_window_)) {
        // In the middle of the screen, clear of the status window in its corner.
        RECT screen;
        RECT box;
        if (::SystemParametersInfoA(SPI_GETWORKAREA, 0, &screen, 0) && ::GetWindowRect(dialog_window_, &box)) {
            ::SetWindowPos(dialog_window_, nullptr, (screen.left + screen.right - (box.right - box.left)) / 2,
                           (screen.top + screen.bottom - (box.bottom - box.top)) / 2, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        ::ShowWindow(dialog_window_, SW_SHOWNORMAL);
        ::SetForegroundWindow(dialog_window_);
        const HWND focus = ::GetDlgItem(dialog_window_, dialog->validate_label.empty() ? IDCANCEL : IDOK);
        ::SetFocus(::IsWindowVisible(focus) ? focus : dialog_window_);
    }
}

// Answers what the system sends meanwhile (the server minimising the window).
void WindowsFrontEnd::wait_for_instance_end() {
    const DWORD start = ::GetTickCount();
    for (DWORD waited = 0; waited < session_end_wait_ms; waited = ::GetTickCount() - start) {
        const DWORD woken = ::MsgWaitForMultipleObjects(1, &ended_, FALSE, session_end_wait_ms - waited, QS_SENDMESSAGE);
        if (woken != WAIT_OBJECT_0 + 1) return;
        MSG message;
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

LRESULT WindowsFrontEnd::on_status_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case refresh_message:
        apply();
        return 0;
    case end_message:
        ::DestroyWindow(dialog_window_);
        ::DestroyWindow(window);
        ::PostQuitMessage(0);
        return 0;
    case WM_KEYDOWN:
        if (w == VK_ESCAPE) give_key(key_escape);
        if (w == VK_RETURN) give_key(key_return);
        return 0;
    case WM_CLOSE:  // the close box, Alt+F4, taskkill
        give_key(key_escape);
        return 0;
    case WM_QUERYENDSESSION:
        // Only a question: another program may still veto the end, or the
        // user cancel it, and WM_ENDSESSION then says FALSE.
        ::ShutdownBlockReasonCreate(window, session_end_reason);
        return TRUE;
    case WM_ENDSESSION:
        if (w != FALSE) {
            give_key(key_escape);
            wait_for_instance_end();
        }
        ::ShutdownBlockReasonDestroy(window);
        return 0;
    case WM_SETCURSOR:
        if (show_busy_cursor(l)) return TRUE;
        break;
    default:
        break;
    }
    return ::DefWindowProcA(window, message, w, l);
}

LRESULT WindowsFrontEnd::on_dialog_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(w) == IDOK) give_key(key_return);
        if (LOWORD(w) == IDCANCEL) give_key(key_escape);
        return 0;
    case WM_CLOSE:
        give_key(key_escape);
        return 0;
    case WM_SETCURSOR:
        if (show_busy_cursor(l)) return TRUE;
        break;
    default:
        break;
    }
    return ::DefWindowProcA(window, message, w, l);
}

}  // namespace

std::unique_ptr<FrontEnd> make_front_end() { return std::make_unique<WindowsFrontEnd>(); }

}  // namespace pocket::runtime
