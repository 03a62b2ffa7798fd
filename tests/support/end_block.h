// The block that ends the unit's answers, as the tests write and expect it.
#ifndef PLIM_TESTS_SUPPORT_END_BLOCK_H
#define PLIM_TESTS_SUPPORT_END_BLOCK_H

#include <string>

namespace plimtest {

// "!" 0x11, twelve spaces, "0".
inline std::string EndBlock() { return std::string("!\x11") + std::string(12, ' ') + "0"; }

}  // namespace plimtest

#endif
