// The main window over a real controller: the controller runs headless on the simulated demo plant
// (12 cells, two data devices) in a fresh home with a manual clock; its timers are pumped by the
// test. Message boxes and modal dialogs are answered by the test; an unexpected one fails it.
#pragma once

#include "UiFixture.h"

#include "Controller.h"
#include "MainWindow.h"
#include "Oxvina.h"
#include "RowList.h"
#include "SimBackend.h"
#include "WindowHost.h"

#include "DemoPlant.h"
#include "TestClock.h"

#include <QListWidget>
#include <QPushButton>

namespace oxv::ui::test {

class PlantWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // [Excel] Version: no first-run defaults (they would choose the weight mode for new rows).
        ASSERT_TRUE(oxv::test::useDemoPlant(plant, &home, "\n[Excel]\nVersion=97\n"));
        TStartOptions o;
        o.homeDir = home.path();
        o.headless = true;
        o.threadedTimers = false;
        o.echoStatus = false;
        o.registerSimBackend = false;
        controller = std::make_unique<TController>(o);
        ASSERT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
        controller->oxvina()->setParallelPoll(false);
        config().DataRoot = home.file("data");
        host = std::make_unique<TControllerHost>(*controller);
        window = std::make_unique<TfrmMain>(*host, &prompts);
        dialogs.install();
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs.handlers.empty())
            << dialogs.handlers.size() << " dialog(s) expected but not shown";
        EXPECT_TRUE(prompts.answers.empty());
        EXPECT_TRUE(prompts.inputs.empty());
        window.reset();
        host.reset();
        if (controller)
            controller->abandon();
        controller.reset();
    }

    // Plant time passes; the poll timer fires as it comes due.
    void run(double seconds) {
        const std::int64_t end = clk.steadyMs() + static_cast<std::int64_t>(seconds * 1000);
        while (clk.steadyMs() < end) {
            clk.advanceMs(250);
            controller->oxvina()->pumpTimers();
        }
    }

    template <class T> T* child(QObject& parent, const char* name) {
        T* c = parent.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    void click(QObject& parent, const char* button) {
        if (auto* b = child<QPushButton>(parent, button)) {
            EXPECT_TRUE(b->isEnabled()) << button;
            b->click();
        }
    }
    // Selects line `line` of the rows (or templates) list after a repaint and clicks a page button.
    void pageButton(const char* list, int line, const char* button) {
        window->refreshRowsList();
        window->refreshTemplateList();
        window->FormPaint();
        child<QListWidget>(*window, list)->setCurrentRow(line);
        click(*window, button);
    }
    std::string deviceLog(const std::string& serial) {
        std::string text;
        plant->withDevice(serial, [&](sim::TSimDevice& d) {
            for (const std::string& c : d.log)
                text += c + "\n";
        });
        return text;
    }
    TRow* onlyRow() {
        std::lock_guard lock(rows().mutex());
        for (TRow* r : rows().all())
            if (!r->isTemplate)
                return r;
        return nullptr;
    }
    bool shown(const std::string& box) const {
        for (const std::string& s : prompts.shown)
            if (s == box)
                return true;
        return false;
    }

    TNoDialogUnderLock noDialogUnderLock;
    oxv::test::TestClock clk{45356.5};
    oxv::test::TempHome home;
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    std::unique_ptr<TController> controller;
    std::unique_ptr<TControllerHost> host;
    TScriptedPrompts prompts;
    TScriptedDialogs dialogs;
    std::unique_ptr<TfrmMain> window;
};

} // namespace oxv::ui::test
