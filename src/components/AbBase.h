// The root of the published archive components.
#pragma once

#include <string>

#include "platform/Classes.h"

class TAbBaseComponent : public TComponent {
public:
    using TComponent::TComponent;
    // Always "2.01"; a written value is ignored.
    std::string GetVersion() const { return "2.01"; }
    void SetVersion(const std::string&) {}
};
