// The UTF-8 rule moved to the base layer; this name stays until the installer files include it there.
#pragma once

#include "framework/base/utf8.h"
