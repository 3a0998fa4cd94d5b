// The help of a class beyond what it declares: its usage and a runnable
// example, both from help/CLASS.zeb, whose leading comment is the usage and
// whose commands are the example (the tests run every one of them).
#include <fstream>

#include "script.h"

namespace zebhost {

std::string help_file(const std::string& class_name) {
#ifdef ZEB_HELP_DIR
    return std::string(ZEB_HELP_DIR) + "/" + class_name + ".zeb";
#else
    (void)class_name;
    return std::string();
#endif
}

bool class_usage(const std::string& class_name, std::vector<std::string>* lines) {
    const std::string path = help_file(class_name);
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in)
        return false;
    bool usage = true;
    lines->push_back("");
    lines->push_back("usage (" + path + "):");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (usage && line.rfind('#', 0) != 0) {
            usage = false;
            lines->push_back("example:");
        }
        if (usage)
            line.erase(0, line.rfind("# ", 0) == 0 ? 2 : 1);
        lines->push_back(line.empty() ? line : "  " + line);
    }
    return true;
}

} // namespace zebhost
