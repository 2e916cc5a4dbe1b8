#include "common/ComPtr.h"
#include "common/Module.h"

#include <gtest/gtest.h>

#include <oleauto.h>

namespace {

using qzdcom::ComPtr;

// IComTestThing of ComTestLib.idl (embedded in this program).
const IID kTestInterfaceId = {0x3b9e2f61, 0x52c4, 0x4d8a, {0xa1, 0xf7, 0x0c, 0x6d, 0x94, 0xe2, 0xb5, 0x01}};

// A script engine's call lands on the vtable entry the type library names:
// a dual interface's first method must come after IDispatch's seven.
TEST(ComTypeLib, DualInterfaceMethodsFollowTheSevenOfIDispatch)
{
    ComPtr<ITypeLib> library;
    ASSERT_EQ(S_OK, LoadTypeLibEx(qzdcom::ModulePath(nullptr).c_str(), REGKIND_NONE, library.receive()));
    ComPtr<ITypeInfo> dispatchView;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(kTestInterfaceId, dispatchView.receive()));
    HREFTYPE vtableRef = 0;
    ASSERT_EQ(S_OK, dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableRef));
    ComPtr<ITypeInfo> vtableView;
    ASSERT_EQ(S_OK, dispatchView->GetRefTypeInfo(vtableRef, vtableView.receive()));

    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, vtableView->GetTypeAttr(&attributes));
    EXPECT_EQ(8 * sizeof(void*), attributes->cbSizeVft);
    vtableView->ReleaseTypeAttr(attributes);
    FUNCDESC* getName = nullptr;
    ASSERT_EQ(S_OK, vtableView->GetFuncDesc(0, &getName));
    EXPECT_EQ(1, getName->memid);
    EXPECT_EQ(static_cast<SHORT>(7 * sizeof(void*)), getName->oVft);
    vtableView->ReleaseFuncDesc(getName);
}

} // namespace
