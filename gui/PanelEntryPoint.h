#pragma once
// What the plugin library and its panel module agree on: the one function
// the module offers, and which panel it is asked for. The plugin decides the
// kind (it knows its algorithms); the module only builds the widgets, so that
// nothing of Qt Widgets is loaded before a host asks for a panel.
namespace Velantor {
class Algorithm;
class AlgorithmController;
}  // namespace Velantor

namespace ndipanels {

enum class PanelKind : int {
    OpticalStream = 1,  // the host's optical panel (marker stream)
    SerialStream = 2,   // the plugin's own panel (Polaris Vicra/Spectra, Aurora)
};

}  // namespace ndipanels

// A new panel of that kind for the algorithm, owned by the caller; null for an
// unknown kind. Its number names the interface: a change to it takes a new
// name, so that a module of another build is refused at the look-up instead
// of being called wrongly.
extern "C" Velantor::AlgorithmController* velantorNdiCreatePanel1(int kind,
                                                                  Velantor::Algorithm* algorithm);

namespace ndipanels {

inline constexpr const char* kCreateSymbol = "velantorNdiCreatePanel1";
using CreateFunction = decltype(&velantorNdiCreatePanel1);

}  // namespace ndipanels
