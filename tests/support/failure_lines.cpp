/*
 * Adds a GoogleTest listener that writes failures to a duplicate of standard output, taken when
 * the object is made. A later capture redirects descriptor 1 but not the duplicate, so the object
 * must be created before the capture starts.
 */
#include "support/failure_lines.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qrn::test {

class FailureLinesVisible::Listener : public ::testing::EmptyTestEventListener {
  public:
    Listener() : fd_(::dup(STDOUT_FILENO)) {}
    ~Listener() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || fd_ < 0) return;
        std::string line = result.file_name() ? result.file_name() : "unknown file";
        if (result.line_number() >= 0) line += ":" + std::to_string(result.line_number());
        line += ": Failure (shown past the output capture)\n";
        line += result.message();
        line += "\n";
        // write may take only part of the text, so the rest is sent from where it stopped.
        for (std::size_t done = 0; done < line.size();) {
            const auto n = ::write(fd_, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    int fd_;
};

FailureLinesVisible::FailureLinesVisible() : listener_(new Listener) {
    std::fflush(stdout);
    ::testing::UnitTest::GetInstance()->listeners().Append(listener_);
}

FailureLinesVisible::~FailureLinesVisible() {
    // Release hands ownership back from GoogleTest's list, so the listener must be deleted here.
    delete ::testing::UnitTest::GetInstance()->listeners().Release(listener_);
}

}  // namespace qrn::test
