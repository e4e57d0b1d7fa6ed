/*
 * Checks how a station package is found on disk and what is used when no candidate qualifies.
 * Layout provides a throwaway folder tree, station_package_candidates turns its two paths into an
 * ordered list, and load_station_package takes the first usable file from that list. The tests
 * write files at the listed paths, then compare the package's JSON and the stderr output.
 */
#include "app/station_package.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace qrn;
using qrn::test::TempDir;
using qrn::test::write_file;

namespace {
// root has to stay the first member, because exe and cwd are built from it and members are
// initialised in declaration order.
struct Layout {
    TempDir root;
    std::filesystem::path exe = root / "app/quorvane-pos";
    std::filesystem::path cwd = root / "work";
    std::vector<std::filesystem::path> candidates() const {
        return station_package_candidates(exe, cwd);
    }
};
}  // namespace

TEST(StationPackage, CandidateOrder) {
    Layout l;
    auto c = l.candidates();
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0], l.root / "app/station_package.json");
    EXPECT_EQ(c[1], l.root / "app/resources/station_package.json");
    EXPECT_EQ(c[2], l.cwd / "station_package.json");
    // With no executable path, the working folder's file leads the list.
    EXPECT_EQ(station_package_candidates(std::nullopt, l.cwd).front(),
              l.cwd / "station_package.json");
}

TEST(StationPackage, SkipsUnusableFilesSilentlyAndLogsTheOneUsed) {
    Layout l;
    auto c = l.candidates();
    // Candidates 0 to 3 are each unusable for a different reason, so the loader must get as far as
    // c[4]. The unlisted key there may hold an array without disqualifying the file.
    write_file(c[0], R"({"id":"bar","mode":""})");                      // empty mode
    write_file(c[1], "\xEF\xBB\xBF{\"id\":\"bom\",\"mode\":\"pos\"}");  // byte-order mark
    write_file(c[2], "// station\n{\"id\":\"c\",\"mode\":\"pos\"}");    // comment
    write_file(c[3], R"({"id":"k1","mode":"kitchen","title":5})");      // non-string listed key
    write_file(c[4], R"({"id":"k2","mode":"kitchen","extra":[1]})");

    testing::internal::CaptureStderr();
    auto p = load_station_package(c);
    auto logged = testing::internal::GetCapturedStderr();
    // Listed keys missing from the file come out as empty strings.
    EXPECT_EQ(p.to_json().dump(),
              R"({"id":"k2","mode":"kitchen","channel":"","productName":"","title":""})");
    EXPECT_EQ(logged, "[station_package] loaded k2 mode=kitchen from " + c[4].string() + "\n");

    // A listed key that is null is no text either.
    write_file(c[3], R"({"id":"k1","mode":"kitchen","title":null})");
    EXPECT_EQ(load_station_package(c).id, "k2");
    // Trailing content after the object is not a package either.
    write_file(c[1], R"({"id":"r","mode":"kitchen"} {})");
    EXPECT_EQ(load_station_package(c).id, "k2");
    // Read anew on every call: a replaced file takes effect at once.
    write_file(c[1], R"({"id":"r","mode":"kitchen","channel":"ch","productName":"P","title":"T"})");
    EXPECT_EQ(load_station_package(c).to_json().dump(),
              R"({"id":"r","mode":"kitchen","channel":"ch","productName":"P","title":"T"})");
}

TEST(StationPackage, BuiltInManagerWhenNothingQualifies) {
    Layout l;
    testing::internal::CaptureStderr();
    auto p = load_station_package(l.candidates());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(
        p.to_json().dump(),
        R"({"id":"manager","mode":"admin","channel":"windows-manager","productName":"Quorvane Manager","title":"Quorvane Manager"})");
}
