// CObject, CCmdTarget and message maps.
//
// A class that handles messages declares DECLARE_MESSAGE_MAP() and defines
// its table between BEGIN_MESSAGE_MAP(Class, Base) and END_MESSAGE_MAP().
// Each entry names the message (and for WM_COMMAND the notification code and
// the command or control identifier) and a member function; lookups walk the
// class's table, then its base's, and so on up to CCmdTarget.
#ifndef VAMU_PLATFORM_CMDTARGET_H
#define VAMU_PLATFORM_CMDTARGET_H

#include "afx_win32.h"

class CObject {
 public:
  virtual ~CObject() = default;

 protected:
  CObject() = default;

 public:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

class CCmdTarget;

// How a map entry calls its handler: the target object and the message's
// parameters in, the message result out.
using AfxMsgInvoker = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;        // WM_... ; 0 ends the table
  UINT nCode;           // notification code, for WM_COMMAND
  UINT nID;             // command or control identifier, for WM_COMMAND
  AfxMsgInvoker pfnInvoke;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

namespace afx_detail {

template <class PMF> struct MemberOf;
template <class C, class R> struct MemberOf<R (C::*)()> { using Class = C; };

// Handler taking nothing and returning nothing (afx_msg void OnXxx()).
template <auto pfn>
LRESULT InvokeVoid(CCmdTarget* target, WPARAM, LPARAM) {
  using C = typename MemberOf<decltype(pfn)>::Class;
  (static_cast<C*>(target)->*pfn)();
  return 0;
}

// Handler taking nothing and returning a handle (afx_msg HCURSOR OnXxx()).
template <auto pfn>
LRESULT InvokeHandle(CCmdTarget* target, WPARAM, LPARAM) {
  using C = typename MemberOf<decltype(pfn)>::Class;
  return reinterpret_cast<LRESULT>((static_cast<C*>(target)->*pfn)());
}

}  // namespace afx_detail

// Marks a member function as a message handler; it expands to nothing.
#define afx_msg

class CCmdTarget : public CObject {
 public:
  // Routes a command (WM_COMMAND with its notification code and identifier)
  // through the message map; TRUE when a handler took it.
  virtual BOOL OnCmdMsg(UINT nID, int nCode);

  // The entry of this object's message map (or of a base's) that matches.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const AFX_MSGMAP* GetThisMessageMap();   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static_assert(sizeof(ThisClass) > 0, "complete class");                         \
    static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                           \
      {0, 0, 0, nullptr}                                            \
    };                                                              \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, \
                                   &entries[0]};                    \
    return &map;                                                    \
  }

#define ON_WM_PAINT() \
  {WM_PAINT, 0, 0, &afx_detail::InvokeVoid<&ThisClass::OnPaint>},

#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0, 0, &afx_detail::InvokeHandle<&ThisClass::OnQueryDragIcon>},

// A menu or accelerator command, or any WM_COMMAND with code 0.
#define ON_COMMAND(id, memberFxn) \
  {WM_COMMAND, 0, static_cast<UINT>(id), &afx_detail::InvokeVoid<memberFxn>},

#define ON_BN_CLICKED(id, memberFxn) \
  {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), &afx_detail::InvokeVoid<memberFxn>},

#endif  // VAMU_PLATFORM_CMDTARGET_H
