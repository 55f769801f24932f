#pragma once

// Session capture (the "WGC" method) needs the display's Composite and DAMAGE
// extensions. InitWgcHost checks for them once, on the GUI thread at
// start-up, and raises a WgcError with the reason when they are missing;
// without the host, WGC capturers fail to open, while the window and monitor
// capturers of the other methods do not need it.
void InitWgcHost();

// Whether InitWgcHost has succeeded.
bool WgcHostReady();
