/*
 * Lets window commands run in tests without a real display. FakeShell owns the open windows and
 * one FakeScreen; the windows it makes share that screen and keep a pointer back to the shell's
 * list, so close() can remove them from it. Operations that change a window pass through op(),
 * which answers a planned error or records the step. A test plans monitors and failures, runs a
 * command, then reads the records.
 */
#pragma once

// A window shell in memory: windows record what was done to them, monitors are whatever the
// test says, and any single operation can be made to fail.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/window_shell.hpp"

namespace qrn::test {

// Shared by pointer, so monitors assigned after a window exists still change what that window
// reports.
struct FakeScreen {
    Result<std::vector<MonitorInfo>> monitors = std::vector<MonitorInfo>{};
};

class FakeWindow final : public Window {
  public:
    // The parameter is already moved from when fullscreen is set, hence this->config; config must
    // stay declared above fullscreen.
    FakeWindow(WindowConfig config, std::shared_ptr<FakeScreen> screen,
               std::vector<std::shared_ptr<FakeWindow>>* open)
        : config(std::move(config)),
          fullscreen(this->config.fullscreen),
          screen_(std::move(screen)),
          open_(open) {}

    WindowConfig config;
    bool fullscreen;
    std::vector<std::string> ops;                // what was done, in order
    // Keys are kinds, not records: "position" matches any coordinates, "fullscreen" both on and
    // off.
    std::map<std::string, std::string> failing;  // operation -> error text

    std::string label() const override { return config.label; }
    Result<void> set_title(const std::string& title) override {
        return op("title " + title, "title");
    }
    Result<void> eval(const std::string& script) override { return op("eval " + script, "eval"); }
    Result<void> show() override { return op("show", "show"); }
    Result<void> set_focus() override { return op("focus", "focus"); }
    Result<void> set_position(int x, int y) override {
        return op("position " + std::to_string(x) + "," + std::to_string(y), "position");
    }
    Result<void> set_size(int w, int h) override {
        return op("size " + std::to_string(w) + "x" + std::to_string(h), "size");
    }
    Result<void> set_fullscreen(bool on) override {
        QRN_TRY(op(on ? "fullscreen on" : "fullscreen off", "fullscreen"));
        fullscreen = on;
        return {};
    }
    // Bypasses op(), so a query leaves no entry in ops.
    Result<bool> is_fullscreen() override {
        if (auto it = failing.find("is_fullscreen"); it != failing.end()) return fail(it->second);
        return fullscreen;
    }
    Result<void> close() override {
        QRN_TRY(op("close", "close"));
        // This may release the last reference to the window, so nothing after it may touch a
        // member.
        std::erase_if(*open_, [&](const auto& w) { return w.get() == this; });
        return {};
    }
    Result<std::vector<MonitorInfo>> available_monitors() override { return screen_->monitors; }

  private:
    // The failure check comes first, so ops holds successful steps and a refused one leaves no
    // trace.
    Result<void> op(std::string record, const std::string& kind) {
        if (auto it = failing.find(kind); it != failing.end()) return fail(it->second);
        ops.push_back(std::move(record));
        return {};
    }

    std::shared_ptr<FakeScreen> screen_;
    std::vector<std::shared_ptr<FakeWindow>>* open_;
};

class FakeShell final : public WindowShell {
  public:
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    // Windows hold this vector's address, so the shell must stay in place while they can still be
    // closed.
    std::vector<std::shared_ptr<FakeWindow>> open;
    // Stays in force for later creations until reset.
    std::optional<std::string> create_error;
    std::map<std::string, std::string> new_window_failing;  // failures of windows created later
    // Counts successes of create_window; windows placed with add() are left out.
    int created = 0;

    // Plants an existing window, bypassing create_error and the duplicate check.
    std::shared_ptr<FakeWindow> add(const std::string& label) {
        WindowConfig config;
        config.label = label;
        auto window = std::make_shared<FakeWindow>(config, screen, &open);
        open.push_back(window);
        return window;
    }
    std::shared_ptr<FakeWindow> fake(const std::string& label) {
        for (auto& w : open)
            if (w->label() == label) return w;
        return nullptr;
    }

    std::shared_ptr<Window> find_window(const std::string& label) override { return fake(label); }
    std::vector<std::shared_ptr<Window>> windows() override { return {open.begin(), open.end()}; }
    Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override {
        if (create_error) return fail(*create_error);
        if (fake(config.label))
            return fail("a window with label `" + config.label + "` already exists");
        ++created;
        auto window = std::make_shared<FakeWindow>(config, screen, &open);
        // A copy, so later edits to the map do not reach this window.
        window->failing = new_window_failing;
        open.push_back(window);
        return std::shared_ptr<Window>(window);
    }
};

// Monitors laid out left to right, each 1920x1080 unless given.
inline std::vector<MonitorInfo> monitors(int count) {
    // For example, a count of 2 puts DP-2 at x = 1920; 0 gives an empty list.
    std::vector<MonitorInfo> list;
    for (int i = 0; i < count; ++i)
        list.push_back({"DP-" + std::to_string(i + 1), i * 1920, 0, 1920, 1080});
    return list;
}

}  // namespace qrn::test
