#include "entry.h"

namespace tvk::quellar {

// The wizard is not built yet: it closes at once and asks for no restart.
void runWizard() {}
bool restartRequested() { return false; }

}  // namespace tvk::quellar
