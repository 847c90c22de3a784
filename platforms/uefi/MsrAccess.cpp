#include "platforms/uefi/MsrAccess.h"

#include "platforms/uefi/MsrFaultStep.h"

// The two instructions carry labels so the #GP handler can tell a fault on
// them from any other. Both are two bytes long (0F 32, 0F 30). Calling
// convention: System V (index in EDI, value in RSI).
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl q64_raw_rdmsr\n"
    ".hidden q64_raw_rdmsr\n"
    "q64_raw_rdmsr:\n"
    "  movl %edi, %ecx\n"
    ".globl q64_rdmsr_insn\n"
    ".hidden q64_rdmsr_insn\n"
    "q64_rdmsr_insn:\n"
    "  rdmsr\n"
    "  shlq $32, %rdx\n"
    "  movl %eax, %eax\n"
    "  orq %rdx, %rax\n"
    "  ret\n"
    ".p2align 4\n"
    ".globl q64_raw_wrmsr\n"
    ".hidden q64_raw_wrmsr\n"
    "q64_raw_wrmsr:\n"
    "  movl %edi, %ecx\n"
    "  movl %esi, %eax\n"
    "  movq %rsi, %rdx\n"
    "  shrq $32, %rdx\n"
    ".globl q64_wrmsr_insn\n"
    ".hidden q64_wrmsr_insn\n"
    "q64_wrmsr_insn:\n"
    "  wrmsr\n"
    "  ret\n");

extern "C" {
__attribute__((visibility("hidden"))) uint64_t q64_raw_rdmsr(uint32_t index);
__attribute__((visibility("hidden"))) void q64_raw_wrmsr(uint32_t index, uint64_t value);
__attribute__((visibility("hidden"))) extern const char q64_rdmsr_insn[];
__attribute__((visibility("hidden"))) extern const char q64_wrmsr_insn[];
}

namespace q64::uefi {
namespace {

constexpr INTN kGeneralProtectionVector = 13;

// Shared with the handler, which may run on any processor.
volatile uint64_t gFaultCount = 0;
volatile bool gWindowOpen = false;

[[noreturn]] void Halt() {
  for (;;) __asm__ volatile("cli; hlt");
}

void EFIAPI GeneralProtectionHandler(INTN /*exceptionType*/, SystemContext context) {
  SystemContextX64* cpu = context.X64;
  FaultedRegisters regs{cpu->Rip, cpu->Rax, cpu->Rdx};
  if (StepOverMsrFault(regs, reinterpret_cast<uint64_t>(q64_rdmsr_insn),
                       reinterpret_cast<uint64_t>(q64_wrmsr_insn)) == MsrFaultKind::NotOurs) {
    // Returning would re-run the faulting instruction forever, so stop the
    // processor as the firmware's own handler would.
    Halt();
  }
  cpu->Rip = regs.Rip;
  cpu->Rax = regs.Rax;
  cpu->Rdx = regs.Rdx;
  gFaultCount = gFaultCount + 1;
}

}  // namespace

uint64_t RawMsrRead(uint32_t index) { return q64_raw_rdmsr(index); }
void RawMsrWrite(uint32_t index, uint64_t value) { q64_raw_wrmsr(index, value); }
uint64_t MsrFaultCount() { return gFaultCount; }

MsrFaultWindow::MsrFaultWindow(CpuArchProtocol* cpuArch) : cpuArch_(cpuArch), registered_(false) {
  if (gWindowOpen || cpuArch_ == nullptr) return;
  // Fails with EFI_ALREADY_STARTED when someone else owns vector 13; that
  // handler is left alone and the access runs unguarded.
  if (cpuArch_->RegisterInterruptHandler(cpuArch_, kGeneralProtectionVector,
                                         GeneralProtectionHandler) == EFI_SUCCESS) {
    registered_ = true;
    gWindowOpen = true;
  }
}

MsrFaultWindow::~MsrFaultWindow() {
  if (!registered_) return;
  cpuArch_->RegisterInterruptHandler(cpuArch_, kGeneralProtectionVector, nullptr);
  gWindowOpen = false;
}

bool MsrFaultWindow::Open() { return gWindowOpen; }

}  // namespace q64::uefi
