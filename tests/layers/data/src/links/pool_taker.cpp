// Allowed: a body that takes the pool the router found with get_pool(), named in comments only.
#include "core/result.hpp"

/* The router calls get_pool() once and passes the pool on. */
void sync_links(kavex::database::Pool& pool);
