// An agent whose relay never answers, or goes away under it, keeps running and logging.

#include <gtest/gtest.h>

#include <string>

#include "testing/agent.h"
#include "testing/dosbox_relay.h"

namespace {

using interop::Agent;
using interop::Block;

class AgentRelayTest : public interop::AgentConfig {};

TEST_F(AgentRelayTest, ARelayThatNeverAnswersFailsTheStartWithALogLine) {
  // Nothing listens on the port: every registration goes unanswered until the configured bound.
  const std::string server = "127.0.0.1:" + std::to_string(interop::FreeLoopbackUdpPort());
  WriteIpxIni("Transport=relay\nServer=" + server + "\nRelayTimeout=600\n");
  Agent a;
  SAPRequestBlock alpha = Block("Alpha", 0xA);
  EXPECT_EQ(Register(a.engine, &alpha, kRegisterAdvertise), kResultNoNetwork);
  EXPECT_EQ(a.log.Count("[SAP] WSAStartup:rc=10051"), 1u) << a.log.Text();
  EXPECT_EQ(a.log.Count("[SAP] IPX through the relay server " + server), 1u) << a.log.Text();
  EXPECT_FALSE(a.engine.IsRunning());
}

TEST_F(AgentRelayTest, AnAgentOutlivesItsRelay) {
  interop::DosboxRelay relay;
  StartRelay(relay);
  if (IsSkipped() || HasFatalFailure()) return;
  Agent a;
  SAPRequestBlock alpha = Block("Alpha", 0xA);
  const int id = Register(a.engine, &alpha, kRegisterAdvertise);
  ASSERT_GE(id, 0) << a.log.Text();

  relay.Stop();
  // Sends into the void still count as sent; queries time out; every step is logged.
  EXPECT_EQ(Advertise(a.engine, id), 1);
  SAPRequestBlock nobody = Block("Nobody", 0);
  EXPECT_EQ(QueryAddr(a.engine, &nobody), 0);
  EXPECT_EQ(a.log.Count("[SAP] Advertise:Alpha"), 2u) << a.log.Text();
  EXPECT_EQ(a.log.Count("[SAP] Sending nearest query!"), 1u) << a.log.Text();
  EXPECT_TRUE(a.engine.IsRunning());
  Deregister(a.engine, id);
  EXPECT_FALSE(a.engine.IsRunning());
  EXPECT_TRUE(a.log.WaitFor("[SAP] Deregistered:" + std::to_string(id))) << a.log.Text();
}

}  // namespace
