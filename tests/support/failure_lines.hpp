#pragma once

// Captures of standard output (GoogleTest's CaptureStdout, StdoutCapture) would swallow
// GoogleTest's own failure lines with the output they capture. While a FailureLinesVisible lives,
// every failure is also written to standard output as it was when it was made, so a failure
// inside a capture shows wherever the test runs.

namespace qrn::test {

class FailureLinesVisible {
  public:
    FailureLinesVisible();
    ~FailureLinesVisible();
    FailureLinesVisible(const FailureLinesVisible&) = delete;
    FailureLinesVisible& operator=(const FailureLinesVisible&) = delete;

  private:
    class Listener;
    Listener* listener_;  // owned by GoogleTest's list of listeners while there
};

}  // namespace qrn::test
