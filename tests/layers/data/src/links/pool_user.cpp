// A links body that looks the pool up instead of taking it: refused.
#include "core/result.hpp"

void sync_links() { auto pool = kavex::database::get_pool(); }
