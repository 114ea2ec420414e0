// The backend in use. The compositor draws through it and MGETKEYF reads from it.
#include "toolkit/backend.h"

namespace toolkit {
namespace {
std::unique_ptr<Backend>& slot() {
  static std::unique_ptr<Backend> backend;
  return backend;
}
}  // namespace

void setBackend(std::unique_ptr<Backend> backend) { slot() = std::move(backend); }
Backend* currentBackend() { return slot().get(); }

}  // namespace toolkit
