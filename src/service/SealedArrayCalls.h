#pragma once

// The scene-input calls whose bulk arrays arrive as sealed memfds (see SealedMemfd): faces with
// their vertices, and light-emitting triangles. Each descriptor is checked and mapped, its bytes
// go through the same checks as those of the byte-array calls, and the records are handed to the
// renderer's input straight from the mapping. A refused call changes nothing.

class LRServerObject;

// Installs the handlers of these calls on the server object.
void InstallSealedArrayCalls(LRServerObject& server);
