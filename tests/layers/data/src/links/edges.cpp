// A links file that reaches up into nodes: the check must refuse it.
#include "core/result.hpp"
#include "nodes/nodes.hpp"
