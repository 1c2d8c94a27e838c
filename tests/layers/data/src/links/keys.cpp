// Allowed: links declares core, and the C++ standard headers are everyone's.
#include <cerrno>
#include <csignal>
#include <stdio.h>

#include "core/result.hpp"
