#include "yield_reference.h"

#include "internal.h"

int reference_yield(ZivekCpu *cpu, uint16_t next_pc) {
    zivek_ppu_catch_up();
    zivek_apu_catch_up();
    cpu->budget = zivek_ppu_next_line_cycle();
    if (cpu->stop) {
        cpu->pc = next_pc;
        // The entry below is made at the safe point, after the pending call.
        set_yield_unfinished(true);
        return 1;
    }
    if (cpu->nmi_pending) {
        cpu->nmi_pending = 0;
        cpu_interrupt(cpu, next_pc, 0xFFFA);
        return 1;
    }
    if (zivek_apu_irq()) {
        cpu->budget = 0;
        if (!cpu->i) {
            cpu_interrupt(cpu, next_pc, 0xFFFE);
            return 1;
        }
    }
    return 0;
}
