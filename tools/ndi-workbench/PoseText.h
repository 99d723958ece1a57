#pragma once
// How the live view words the rotation of a pose.
#include <Eigen/Core>

#include <QString>

namespace workbench {

// The rotation of the pose as one angle about one axis, e.g.
// "90.0° about (0.00, 0.00, 1.00)"; "0.0°" for none.
QString rotationText(const Eigen::Matrix4d& pose);

}  // namespace workbench
