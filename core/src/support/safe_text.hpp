// Kept for the files that still include it by this name; safe display lives in
// support/text.hpp.
#pragma once

#include "support/text.hpp"
