#pragma once
// Display names of agents, maps and weapons, each keyed by the lower-cased game id (maps also by
// the lower-cased map path). Filled from the public content API; readers lower-case their own ids
// the same way (platform::utf8_lower) before a lookup.
#include <map>
#include <string>

namespace analysis {

struct ContentTables {
    std::map<std::string, std::string> agents;
    std::map<std::string, std::string> maps;
    std::map<std::string, std::string> weapons;
};

}  // namespace analysis
