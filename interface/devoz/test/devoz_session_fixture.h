// Helpers the Tcl-face tests of the session and base modules share: an
// object's handle as a script sees it, and the object a script's handle
// names. Neither declares nor erases handles: the caller owns the object.
#ifndef INTERFACE_DEVOZ_TEST_TIE_SESSION_FIXTURE_H
#define INTERFACE_DEVOZ_TEST_TIE_SESSION_FIXTURE_H

#include <cstdint>
#include <string>

namespace tie_test {

// The handle text of an object, as the commands answer it.
inline std::string handle_of(const void* object) {
    return std::to_string(reinterpret_cast<intptr_t>(object));
}

// The object a handle text names.
template <class T>
T* object_of(const std::string& handle) {
    return reinterpret_cast<T*>(static_cast<intptr_t>(std::stoll(handle)));
}

}  // namespace tie_test

#endif  // INTERFACE_DEVOZ_TEST_TIE_SESSION_FIXTURE_H
