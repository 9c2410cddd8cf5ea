#pragma once

// Creating the page's one backend client at start, before the first screen renders.

namespace qm {

class BackendClient;

// Reads this build's settings, creates the backend client with the platform's session storage
// (the desktop host's key-value store, the mobile shell's preferences, else localStorage),
// installs it as backendClient() with the page's query cache, installs the uncaught-error
// listeners and sends push registrations to the server function "push-notifications". The
// client lives for the page's life. Answers nullptr, after a console error naming the fault,
// when the build carries no usable settings; call once.
BackendClient* startBackendClient();

}  // namespace qm
