#pragma once

namespace zuv {

// Where scripts find the running panel on the user's session bus, and the
// interface it answers on. The interface's name carries its version: a
// change that breaks a caller gets a new one beside it.
inline constexpr char RobotBusName[] = "it.zuv.Robot";
inline constexpr char RobotBusPath[] = "/it/zuv/Robot";
inline constexpr char RobotBusInterface[] = "it.zuv.Robot1";

// The errors a call can end with, in the interface's own namespace.
inline constexpr char RobotBusErrorStopped[] = "it.zuv.Robot1.Errore.Fermato";
inline constexpr char RobotBusErrorQueueFull[] = "it.zuv.Robot1.Errore.CodaPiena";
inline constexpr char RobotBusErrorClosed[] = "it.zuv.Robot1.Errore.Chiuso";
inline constexpr char RobotBusErrorPort[] = "it.zuv.Robot1.Errore.Porta";
inline constexpr char RobotBusErrorNotAllowed[] = "it.zuv.Robot1.Errore.NonPermesso";

} // namespace zuv
