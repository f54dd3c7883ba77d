#pragma once

#include <sstream>
#include <string>

#include "storage/Console.h"

// Collects everything the system prints while it is alive, and turns an end of the run into
// an exception that a test can expect.
struct RunEnded {
    int status;
};

class Capture {
  public:
    Capture() {
        console::setOutput(&stream_);
        console::setEndRunHandler([](int status) { throw RunEnded{status}; });
    }
    ~Capture() {
        console::setOutput(nullptr);
        console::setEndRunHandler(nullptr);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // What was printed since the last call.
    std::string take() {
        std::string text = stream_.str();
        stream_.str("");
        return text;
    }

  private:
    std::ostringstream stream_;
};
