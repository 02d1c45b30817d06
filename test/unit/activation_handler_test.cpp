#include <gtest/gtest.h>

#include "../../src/capture/activation.h"

namespace {

IUnknown* query(IUnknown* object, const IID& iid) {
    void* answer = reinterpret_cast<void*>(1);
    const HRESULT result = object->QueryInterface(iid, &answer);
    EXPECT_EQ(result == S_OK, answer != nullptr);
    return static_cast<IUnknown*>(answer);
}

// Agile, as the platform requires of a completion handler: IAgileObject is the handler itself,
// IMarshal is the aggregated free-threaded marshaler's, which keeps the handler's identity and
// counts its references on the handler.
TEST(ActivationHandler, AnswersAsAnAgileObjectThatAggregatesTheMarshaler) {
    vrin::ComPtr<vrin::ActivationHandler> handler = vrin::ActivationHandler::create();
    IUnknown* identity = query(handler.get(), vrin::kIidUnknown);
    ASSERT_NE(identity, nullptr);

    IUnknown* agile = query(handler.get(), vrin::kIidAgileObject);
    EXPECT_EQ(agile, identity);

    IUnknown* marshal = query(handler.get(), vrin::kIidMarshal);
    ASSERT_NE(marshal, nullptr);
    EXPECT_NE(marshal, identity);
    IUnknown* marshalIdentity = query(marshal, vrin::kIidUnknown);
    EXPECT_EQ(marshalIdentity, identity);
    IUnknown* agileThroughMarshal = query(marshal, vrin::kIidAgileObject);
    EXPECT_EQ(agileThroughMarshal, identity);

    // One reference of create() and one of each query, all counted on the handler.
    EXPECT_EQ(handler->AddRef(), 7u);
    EXPECT_EQ(marshal->Release(), 6u);
    for (IUnknown* taken : {identity, agile, marshalIdentity, agileThroughMarshal, identity}) {
        taken->Release();
    }
    EXPECT_EQ(handler->AddRef(), 2u);
    handler->Release();

    EXPECT_EQ(query(handler.get(), vrin::kIidAudioClient), nullptr);
}

}  // namespace
