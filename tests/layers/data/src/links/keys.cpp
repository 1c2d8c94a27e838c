// Allowed: links declares core.
#include "core/result.hpp"
