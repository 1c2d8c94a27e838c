// Allowed: platform is the seam to the system and to the keyring's GLib.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/result.hpp"
