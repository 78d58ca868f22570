// libkestrine.so: the exported crash-handler API.
#include "kestrine.h"
