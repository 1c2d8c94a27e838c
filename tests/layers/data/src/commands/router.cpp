// Allowed: the router hands the published pool to the bodies.
#include "nodes/nodes.hpp"

void run() { auto pool = kavex::database::get_pool(); }
