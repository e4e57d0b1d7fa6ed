// Every section of the manager console at the screen sizes restaurants use (800x600 up to
// 1920x1080), in English and in Turkish (the till's, kitchen's and guests' screens have tests of
// their own beside this one).
// Each screen is measured as the page renders it (nothing scrolls sideways, no two texts overlap),
// and kept as a screenshot at 1280x800 and 800x600 for people to read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_session.hpp"
#include "support/temp_dir.hpp"

namespace qrn {
namespace {

using test::holds;
using test::WebDriverSession;
using test::XSession;

class ConsoleScreens : public ::testing::TestWithParam<std::string> {
  protected:
    XSession x{1920, 1080};
    test::TempDir dir;

    std::string lang() const { return GetParam().substr(0, 2); }

    // The current screen of `s` at every size; `what` names it in failures and screenshots.
    void measure(WebDriverSession& s, const std::string& what) {
        for (auto size : test::kScreenSizes) {
            const auto at = what + " at " + size.name() + " (" + lang() + ")";
            s.set_window_rect(0, 0, size.width, size.height);
            // Until the page has its new width (the frame takes a few pixels), and has painted.
            EXPECT_TRUE(holds(s,
                              "return innerWidth <= arguments[0] && innerWidth > arguments[0] - 64",
                              Json::array({size.width})))
                << at;
            s.execute_async(
                "const done = arguments[arguments.length - 1];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done()));");
            auto faults = test::layout_faults(s);
            EXPECT_EQ(faults["sideways"], Json::array()) << at;
            EXPECT_EQ(faults["overlaps"], Json::array()) << at;
            if (size.width == 1280 || size.width == 800)
                test::screenshot(s, "screen-" + what + "-" + lang() + "-" + size.name() + ".png");
        }
    }
};

TEST_P(ConsoleScreens, EverySectionFitsEverySize) {
    WebDriverSession m(x, dir.path(), dir.path(), {"--mode=manager"}, {{"LANGUAGE", GetParam()}});
    // The PIN prompt is the console's first screen; after the PIN, its first section.
    EXPECT_TRUE(test::ready(m));
    test::give_staff_pin(m);
    EXPECT_TRUE(test::ready(m));
    auto sections = m.execute(
                         "return [...document.querySelectorAll('button[data-section]')]"
                         ".map((b) => b.dataset.section)")
                        .get<std::vector<std::string>>();
    ASSERT_FALSE(sections.empty());
    for (const auto& section : sections) {
        m.click("button[data-section='" + section + "']");
        EXPECT_TRUE(holds(m, "return qrnManager.section === arguments[0]", Json::array({section})));
        measure(m, "console-" + section);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ConsoleScreens, ::testing::Values("en_GB", "tr_TR"),
                         [](const auto& info) {
                             return info.param == "tr_TR" ? std::string("Turkish")
                                                          : std::string("English");
                         });

}  // namespace
}  // namespace qrn
