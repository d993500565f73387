// THKESTRV_TRACE as a sysop uses it to see why a caller sees nothing: a
// remote visit of the built door traced into a file, which holds the door's
// register accesses by name, the interrupt the caller's key raised and its
// service, the bytes each way, and the carrier's end.

#include <gtest/gtest.h>

#include <string>

#include "e2e/remote_rig.h"

namespace e2e {
namespace {

TEST(MachineTrace, AVisitTracedShowsRegistersInterruptsBytesAndTheCarrier) {
  ScratchDir traceDir;
  const std::string trace = traceDir.File("line.trace");
  RemoteVisit::Setup setup;
  setup.env = {{"THKESTRV_TRACE", trace}};
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  ASSERT_TRUE(visit.Answer(AnsiQuestion, "n"));
  ASSERT_TRUE(visit.WaitFor(AnswerPrompt));
  visit.Caller().Close();  // the caller hangs up
  EXPECT_EQ(visit.Finish(), 0);
  const std::string text = traceDir.Read("line.trace");
  for (const char* seen : {
           " door COM1 out LCR 83",      // the driver programs the divisor
           " door COM1 out DLL ",        //
           " door COM1 out MCR ",        // DTR, RTS and OUT2
           " door COM1 line DTR on",     //
           " door COM1 in  LSR ",        // the polled send looks at the transmitter
           " door COM1 out THR ",        // and writes its bytes
           "COM1 line out ",             // which reach the line
           "COM1 line in 1 byte: 6E",    // the caller's n
           " IRQ4 raised",               // raises the interrupt
           " irq  COM1 in  RBR 6E",      // which the handler serves
           " IRQ4 served (vector 0Ch)",  //
           "COM1 line DCD off",          // and the hang-up ends the carrier
       }) {
    EXPECT_NE(text.find(seen), std::string::npos) << "no \"" << seen << "\" in the trace:\n"
                                                  << text.substr(0, 4000);
  }
}

// A trace that cannot be made stops the door before the visit with one line.
TEST(MachineTrace, AnUnwritableTraceIsABadSetting) {
  RemoteVisit::Setup setup;
  setup.env = {{"THKESTRV_TRACE", "/nonexistent-dir/line.trace"}};
  RemoteVisit visit(setup);
  std::string failure;
  ASSERT_TRUE(visit.Start(failure)) << failure;
  EXPECT_EQ(visit.Finish(), 1);
  EXPECT_EQ(visit.Dir().Read("door.err"),
            "thkestrv: THKESTRV_TRACE=/nonexistent-dir/line.trace: No such file or directory\n");
}

}  // namespace
}  // namespace e2e
