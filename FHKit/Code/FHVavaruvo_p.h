#pragma once
// Test hooks of the sandwich container; not part of the library's interface.

namespace FHVavaruvoTesting {
// Makes every write of a stored file's UUID attribute fail with `errorNumber`
// (0 restores), as on file systems without user attributes.
void setUUIDAttributeWriteFailure(int errorNumber);
}  // namespace FHVavaruvoTesting
