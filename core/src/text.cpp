// Placeholder until the text module lands: declarations only are relied on.
#include "text.h"
