// The kitchen and the console at the screen sizes restaurants use (800x600 up to 1920x1080), in
// English and in Turkish (the till's: till_screens_test.cpp; the guests': guest_screens_test.cpp).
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

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{800, 600}, {1024, 768}, {1280, 800}, {1920, 1080}};

std::string size_name(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

class Screens : public ::testing::TestWithParam<std::string> {
  protected:
    XSession x{1920, 1080};
    test::TempDir dir;
    const unsigned short port = test::free_loopback_port();

    std::string lang() const { return GetParam().substr(0, 2); }

    std::unique_ptr<WebDriverSession> station(const std::string& name, const std::string& mode,
                                              const XSession& on) {
        std::filesystem::create_directories(dir / name);
        auto s = std::make_unique<WebDriverSession>(
            on, dir / name, dir / name,
            std::vector<std::string>{"--mode=" + mode, "--server-port=" + std::to_string(port)},
            WebDriverSession::Env{{"LANGUAGE", GetParam()}});
        EXPECT_TRUE(test::ready(*s)) << name;
        return s;
    }

    // The current screen of `s` at every size; `what` names it in failures and screenshots.
    void measure(WebDriverSession& s, const std::string& what) {
        for (auto size : kSizes) {
            s.set_window_rect(0, 0, size.width, size.height);
            // Until the page has its new width (the frame takes a few pixels).
            EXPECT_TRUE(holds(s,
                              "return innerWidth <= arguments[0] && innerWidth > arguments[0] - 64",
                              Json::array({size.width})))
                << what;
            check(s, what, size);
        }
    }

    void check(WebDriverSession& s, const std::string& what, Size size) {
        s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));");
        auto faults = test::layout_faults(s);
        EXPECT_TRUE(faults["sideways"].empty()) << what << " at " << size_name(size) << " ("
                                                << lang() << "): " << faults["sideways"].dump();
        EXPECT_TRUE(faults["overlaps"].empty()) << what << " at " << size_name(size) << " ("
                                                << lang() << "): " << faults["overlaps"].dump();
        if ((size.width == 1280 && size.height == 800) || (size.width == 800 && size.height == 600))
            test::screenshot(s, "screen-" + what + "-" + lang() + "-" + size_name(size) + ".png");
    }

    // A till with the sample menu and floor that runs the station network.
    std::unique_ptr<WebDriverSession> till() {
        auto t = station("till", "pos", x);
        t->set_window_rect(0, 0, 1280, 800);
        EXPECT_TRUE(holds(*t, "return !!document.getElementById('load-sample')"));
        t->click("#load-sample");
        EXPECT_TRUE(holds(*t, "return !!document.querySelector('.table-tile')"));
        return t;
    }

    static void order(WebDriverSession& t, int table, const std::vector<std::string>& items) {
        auto before = t.execute("return qrnTill.state.orders.length").get<int>();
        t.click("#view-floor");
        t.click(".table-tile[data-table='" + std::to_string(table) + "']");
        for (const auto& item : items) t.click(".product[data-name='" + item + "']");
        t.click("#send");
        EXPECT_TRUE(holds(t, "return qrnTill.state.orders.length === arguments[0]",
                          Json::array({before + 1})));
    }
};

TEST_P(Screens, KitchenWithTwelveCardsAndEmpty) {
    {
        auto t = till();
        auto k = station("kitchen", "kitchen", x);
        measure(*k, "kitchen-empty");
        for (int i = 0; i < 12; ++i) order(*t, 1 + i % 6, {"Burger", "Fries", "Cola"});
        EXPECT_TRUE(holds(*k, "return document.querySelectorAll('.ticket-card').length === 12"));
        measure(*k, "kitchen");
    }
}

TEST_P(Screens, Console) {
    auto m = station("console", "manager", x);
    test::give_staff_pin(*m);
    EXPECT_TRUE(test::ready(*m));
    auto sections = m->execute(
                         "return [...document.querySelectorAll('button[data-section]')]"
                         ".map((b) => b.dataset.section)")
                        .get<std::vector<std::string>>();
    ASSERT_FALSE(sections.empty());
    for (const auto& section : sections) {
        m->click("button[data-section='" + section + "']");
        EXPECT_TRUE(
            holds(*m, "return qrnManager.section === arguments[0]", Json::array({section})));
        measure(*m, "console-" + section);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Screens, ::testing::Values("en_GB", "tr_TR"),
                         [](const auto& info) {
                             return info.param == "tr_TR" ? std::string("Turkish")
                                                          : std::string("English");
                         });

}  // namespace
}  // namespace qrn
