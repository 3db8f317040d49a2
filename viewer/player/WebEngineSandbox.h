#pragma once

// The map page's web engine refuses to start as root while its sandbox is on, and takes the process
// down with it. Run before the application object exists: as root it switches the sandbox off (and
// says so once on standard error); any other user keeps it.
void DisableWebEngineSandboxForRoot();
