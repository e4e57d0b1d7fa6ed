#include "app/staff_pin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

using namespace qrn;
using namespace std::chrono;

namespace {

struct PinFixture {
    test::TempDir dir;
    std::filesystem::path file = dir / "staff" / "pin.json";
    steady_clock::time_point now{};
    StaffPin pin{file, [this] { return now; }, StaffPin::Cost::Least};
};

int mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

}  // namespace

// The PIN is chosen once; the file holds its Argon2id hash only, readable by its owner alone.
TEST(StaffPin, KeptAsASaltedSlowHashOnly) {
    test::TempDir dir;
    const auto file = dir / "staff" / "pin.json";
    StaffPin pin(file);
    EXPECT_EQ(dump_json(pin.status()), R"({"set":false,"waitSeconds":0})");
    EXPECT_EQ(pin.check("1234").error(), "No manager PIN is set yet");
    ASSERT_TRUE(pin.change("482916", std::nullopt));
    EXPECT_EQ(dump_json(pin.status()), R"({"set":true,"waitSeconds":0})");

    const auto text = test::read_file(file);
    EXPECT_EQ(text.find("482916"), std::string::npos) << text;
    // The interactive cost: 64 MiB of memory and two passes per try.
    EXPECT_NE(text.find(R"("$argon2id$v=19$m=65536,t=2,p=1$)"), std::string::npos) << text;
    EXPECT_EQ(mode_of(file), 0600);
    EXPECT_EQ(mode_of(file.parent_path()), 0700);

    EXPECT_TRUE(pin.check("482916"));
    EXPECT_EQ(pin.check("482917").error(), "Wrong PIN");
    // Another host start reads the same PIN; the same PIN hashed again gets another salt.
    EXPECT_TRUE(StaffPin(file).check("482916"));
    ASSERT_TRUE(StaffPin(file, &steady_clock::now, StaffPin::Cost::Least)
                    .change("482916", std::optional<std::string_view>("482916")));
    EXPECT_NE(test::read_file(file), text);
}

TEST(StaffPin, ChangingNeedsTheCurrentPinAndDigits) {
    PinFixture f;
    for (const char* bad : {"123", "1234567890123", "12a4", "", " 1234"})
        EXPECT_EQ(f.pin.change(bad, std::nullopt).error(), "The PIN must be 4 to 12 digits") << bad;
    ASSERT_TRUE(f.pin.change("1111", std::nullopt));
    EXPECT_EQ(f.pin.change("2222", std::nullopt).error(), "Enter the current PIN to change it");
    EXPECT_EQ(f.pin.change("2222", "3333").error(), "Wrong PIN");
    EXPECT_TRUE(f.pin.check("1111"));
    ASSERT_TRUE(f.pin.change("2222", "1111"));
    EXPECT_EQ(f.pin.check("1111").error(), "Wrong PIN");
    EXPECT_TRUE(f.pin.check("2222"));
}

// Five wrong tries cost nothing; from the fifth on each wrong try makes the next one wait, twice
// as long each time up to 15 minutes, and while it waits no try is judged, not even the right one.
TEST(StaffPin, WrongTriesSlowDown) {
    PinFixture f;
    ASSERT_TRUE(f.pin.change("2468", std::nullopt));
    for (int i = 1; i < StaffPin::kFreeTries; ++i)
        EXPECT_EQ(f.pin.check("0000").error(), "Wrong PIN");
    const int waits[] = {30, 60, 120, 240, 480, 900, 900};
    for (int wait : waits) {
        EXPECT_EQ(f.pin.check("0000").error(),
                  "Wrong PIN: the next try waits " + std::to_string(wait) + " s");
        EXPECT_EQ(f.pin.status()["waitSeconds"], wait);
        f.now += seconds(wait - 1);
        EXPECT_EQ(f.pin.check("2468").error(), "Too many wrong PINs: try again in 1 s");
        f.now += seconds(1);
    }
    // A PIN far too long is a wrong try like any other, judged without hashing it.
    EXPECT_EQ(f.pin.check(std::string(100000, '7')).error(), "Wrong PIN: the next try waits 900 s");
    f.now += seconds(900);
    EXPECT_TRUE(f.pin.check("2468"));
    // The right PIN starts the count again.
    for (int i = 1; i < StaffPin::kFreeTries; ++i)
        EXPECT_EQ(f.pin.check("0000").error(), "Wrong PIN");
    EXPECT_EQ(f.pin.check("0000").error(), "Wrong PIN: the next try waits 30 s");
}

TEST(StaffPin, ADamagedFileGuardsAndIsNeverOverwritten) {
    PinFixture f;
    test::write_file(f.file, "not json");
    EXPECT_EQ(f.pin.status()["set"], true);
    EXPECT_EQ(f.pin.check("1234").error(), f.file.string() + " is damaged");
    EXPECT_EQ(f.pin.change("1234", std::nullopt).error(), f.file.string() + " is damaged");
    EXPECT_EQ(test::read_file(f.file), "not json");
}
