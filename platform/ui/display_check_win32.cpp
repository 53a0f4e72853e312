#include "platform/ui/display_check.h"

// The desktop is always there for a Windows program.
void EndWithASentenceWhenNoDisplayOpens() {}
