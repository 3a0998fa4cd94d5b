// The symbol table: one symbol per text, never freed, safe from any thread.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "maxapi_internal.h"

namespace {

struct symbol_table {
    std::mutex lock;
    std::unordered_map<std::string_view, t_symbol*> by_text;
};

// Never destroyed: symbols must stay valid while static destructors of other
// libraries still run.
symbol_table& symbols() {
    static symbol_table* table = new symbol_table;
    return *table;
}

} // namespace

t_symbol* gensym(const char* text) {
    if (!text)
        text = "";
    std::string_view key(text);
    symbol_table& table = symbols();
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.by_text.find(key);
    if (found != table.by_text.end())
        return found->second;
    char* name = static_cast<char*>(std::malloc(key.size() + 1));
    std::memcpy(name, key.data(), key.size());
    name[key.size()] = '\0';
    t_symbol* s = new t_symbol{name, nullptr};
    table.by_text.emplace(std::string_view(name, key.size()), s);
    return s;
}
