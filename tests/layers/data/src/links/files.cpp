// A links file that calls the system itself instead of through platform/: refused.
#include <unistd.h>
