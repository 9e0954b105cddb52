// The one wait may sleep: its folder is allowed.
void wait() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
