#include "platform/Permissions.h"

namespace studio::platform
{
namespace
{
class LinuxPermissions final : public Permissions
{
public:
    bool accessibilityTrusted() override { return true; }
    bool promptForAccessibility() override { return true; }
    bool canPostEvents() override { return true; }
    bool screenCaptureAllowed() override { return true; }
    bool requestScreenCapture() override { return true; }
};
}

std::unique_ptr<Permissions> makePermissions()
{
    return std::make_unique<LinuxPermissions>();
}
}
