// The patch script interpreter of zebhost.
#pragma once

#include <string>
#include <vector>

#include "host/embed.h"

namespace zebhost {

enum Status {
    status_ok = 0,
    status_expect_failed = 1, // the script ran to its end
    status_fault = 2          // the script stopped at the faulty line
};

class Host {
  public:
    // Runs one script in a top-level patcher of its own (beside the root, so
    // its local names are its own); console lines go to stdout, faults and
    // failed expectations to stderr as FILE:LINE: text.
    Status run_script(const std::string& path);
    // Stops processing and frees everything the scripts made.
    void finish();

  private:
    std::vector<zh::Patcher*> patchers_;
};

} // namespace zebhost
