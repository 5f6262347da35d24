// The one COM pointer that the XmlLite reader and writer hold their objects
// by: released when it goes. Windows only; internal to dat/.
#ifndef VAMU_DAT_COM_PTR_H
#define VAMU_DAT_COM_PTR_H

namespace vamu {

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
};

}  // namespace vamu

#endif  // VAMU_DAT_COM_PTR_H
