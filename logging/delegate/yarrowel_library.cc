// libyarrowel.so: the exported recording API.
#include "yarrowel.h"
